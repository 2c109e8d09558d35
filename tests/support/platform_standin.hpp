// The stand-in platform server (tools/platform_server.py) for backend tests, and running a test again inside
// a private session bus with an unlocked keyring (a real Secret Service).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Runs a Python server as a child process, talks to it over HTTP through libcurl, and can rerun
// the current gtest case in a nested session. The constructor learns the port from the child's
// first output line, and the request helpers build their addresses from that port and go through
// one shared fetch function. The keyring part works by re-entry: the outer process launches its
// own binary with an environment variable set, the inner one sees it and runs the test body, and
// the outer one judges the exit status and log.
extern char** environ;

namespace zuv::testing {

// An HTTP error such as 404 fills `status` and leaves `error` empty; `error` is set when the
// transfer itself fails.
struct Fetched {
    long status = 0;
    std::string body;
    std::string error;
};

// libcurl aborts the transfer when the returned count differs from the bytes it handed over, so
// the full s * n is returned.
inline size_t fetched_append(char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
}

// One plain request, as a browser or a test's control call makes it. `follow` follows redirects.
inline Fetched fetch(const std::string& url, const std::string* post_json = nullptr, bool follow = false) {
    Fetched f;
    CURL* c = curl_easy_init();
    curl_slist* h = nullptr;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    // Turns off any proxy named in the environment, which could otherwise divert loopback
    // requests.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, fetched_append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
    if (post_json) {
        h = curl_slist_append(h, "Content-Type: application/json");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
        // Makes the request a POST. libcurl keeps only the pointer, so the string must outlive the
        // transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_json->c_str());
    }
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) f.error = curl_easy_strerror(rc);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    return f;
}

// tools/platform_server.py on 127.0.0.1, a port of the system's choosing; ended when dropped.
class PlatformStandIn {
public:
    PlatformStandIn() {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string script = std::string(ZUV_SOURCE_DIR) + "/tools/platform_server.py";
        std::vector<char*> argv = {const_cast<char*>("python3"), script.data(), nullptr};
        const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        if (posix_spawnp(&pid_, python, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops its write end so that fgets meets end of file, instead of waiting
        // forever, if the child exits without printing.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[64] = {0};
        // The digits start after five leading characters. The zeroed buffer makes a shorter line
        // read as 0, and with no line at all the port stays 0.
        if (f && fgets(line, sizeof line, f)) port_ = std::atoi(line + 5);
        if (f) fclose(f);
    }
    ~PlatformStandIn() {
        // The guard matters: kill with -1 would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PlatformStandIn(const PlatformStandIn&) = delete;
    PlatformStandIn& operator=(const PlatformStandIn&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // POST /__control/<what> with the JSON value; the answer's JSON.
    nlohmann::json control(const std::string& what, const nlohmann::json& args = nlohmann::json::object()) const {
        std::string body = args.dump();
        Fetched f = fetch(url() + "/__control/" + what, &body);
        EXPECT_EQ(f.status, 200) << what << ": " << f.body << f.error;
        // With exceptions off, a body that isn't JSON gives a discarded value, so the status check
        // above reports the failure.
        return nlohmann::json::parse(f.body, nullptr, false);
    }
    // Every request received, in order (control routes left out).
    nlohmann::json requests() const {
        Fetched f = fetch(url() + "/__control/requests");
        return nlohmann::json::parse(f.body, nullptr, false);
    }
    // The received requests to one path.
    std::vector<nlohmann::json> requests_to(const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (auto& r : requests())
            if (r["path"] == path) out.push_back(r);
        return out;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

inline bool in_keyring() { return std::getenv("ZUV_KEYRING_INNER") != nullptr; }

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    // A quote inside closes the string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// True inside the keyring run. Outside, runs the current test again inside `dbus-run-session` with an unlocked
// gnome-keyring in fresh folders below `dir`, checks that it passed, and answers false (the caller returns).
inline bool keyring_run(const std::filesystem::path& dir) {
    // Stops the recursion: the inner process goes straight to the test body.
    if (in_keyring()) return true;
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
        std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) {
            ADD_FAILURE() << tool << " is not installed (tools/deps.sh installs it)";
            return false;
        }
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    auto data = dir / "data", run = dir / "run";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    // Resolved here because inside the command line /proc/self would mean another process.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto log = dir / "inner.log";
    // bash takes the two words after its script as $0 and $1, here the test binary and the filter.
    // The exec lets the test's exit status become that of the session's command.
    std::string cmd = "env ZUV_KEYRING_INNER=1 XDG_DATA_HOME=" + shell_quote(data.string()) +
                      " XDG_RUNTIME_DIR=" + shell_quote(run.string()) +
                      " dbus-run-session -- bash -c 'echo -n ci-password | gnome-keyring-daemon --unlock "
                      "--components=secrets >/dev/null; exec \"$0\" --gtest_filter=\"$1\"' " +
                      shell_quote(self) + " " + shell_quote(filter) + " > " + shell_quote(log.string()) + " 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(rc, 0) << ss.str();
    // A filter that matches nothing, or a skipped test, also exits with 0, so the log must show
    // one test passed.
    EXPECT_NE(ss.str().find("[  PASSED  ] 1 test"), std::string::npos) << ss.str();
    return false;
}

}  // namespace zuv::testing
