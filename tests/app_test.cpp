// The application core's own pieces: the blocking pool's error path, start-up refusing bad options on the
// fatal path of the real executable, and the real executable at its descriptor limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/dispatch.hpp"
#include "command/runtime.hpp"
#include "support/run_coro.hpp"

namespace fs = std::filesystem;
using namespace zuv;

namespace {

namespace asio = boost::asio;

// One operand: short stretches of work between suspensions, each counting whether another part of the same
// command was running at that moment.
asio::awaitable<void> command_part(std::shared_ptr<std::atomic<int>> inside, std::atomic<int>* overlaps) {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 3; ++i) {
        if (inside->fetch_add(1) != 0) overlaps->fetch_add(1);
        std::atomic<int> work{0};
        for (int k = 0; k < 2000; ++k) work.fetch_add(1, std::memory_order_relaxed);
        inside->fetch_sub(1);
        co_await asio::post(ex, asio::use_awaitable);
    }
}

asio::awaitable<void> command_rounds(std::shared_ptr<std::atomic<int>> inside, std::atomic<int>* overlaps) {
    using namespace asio::experimental::awaitable_operators;
    for (int r = 0; r < 40; ++r) co_await (command_part(inside, overlaps) || command_part(inside, overlaps));
}

// The shape of the sign-in's wait: a loop of `||` inside an operand of an outer `||` with a long timer.
asio::awaitable<void> command_like_sign_in(std::atomic<int>* overlaps, std::atomic<int>* finished) {
    using namespace asio::experimental::awaitable_operators;
    auto inside = std::make_shared<std::atomic<int>>(0);
    asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await (command_rounds(inside, overlaps) || limit.async_wait(asio::use_awaitable));
    finished->fetch_add(1);
}

}  // namespace

// Commands run side by side on the I/O context's threads, but the parts of one command never at once: the
// operands of its `||` are spawned on its own executor, and Asio's parallel groups corrupt their
// cancellation slots when two of them resume together (the sign-in crashed so under load).
TEST(Dispatch, ThePartsOfOneCommandNeverRunAtOnce) {
    asio::io_context io(4);
    std::atomic<int> overlaps{0};
    std::atomic<int> finished{0};
    constexpr int kCommands = 48;
    for (int c = 0; c < kCommands; ++c)
        zuv::app::spawn_command(io.get_executor(), command_like_sign_in(&overlaps, &finished));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(finished.load(), kCommands);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(RunBlocking, AnExceptionOfTheWorkReachesTheAwaitingCoroutine) {
    std::atomic<int> ran{0};
    zuv::testing::run_coro([&]() -> asio::awaitable<void> {
        std::string caught;
        try {
            co_await command::run_blocking([&ran]() -> int {
                ++ran;
                throw std::runtime_error("the decoder gave up");
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, "the decoder gave up");

        // A work without a result, and a throw of something that is not an exception class.
        bool void_caught = false;
        try {
            co_await command::run_blocking([&ran] {
                ++ran;
                throw 7;
            });
        } catch (int v) {
            void_caught = v == 7;
        }
        EXPECT_TRUE(void_caught);

        // The pool is still there and answers as before.
        for (int i = 0; i < 8; ++i) {
            int v = co_await command::run_blocking([i] { return i * i; });
            EXPECT_EQ(v, i * i);
        }
        co_await command::run_blocking([&ran] { ++ran; });
    });
    EXPECT_EQ(ran.load(), 3);
}

// ---- start-up ---------------------------------------------------------------------------------------

namespace {

struct Exit {
    int status = -1;  // the exit status, or -1 when the process did not exit by itself
    std::string err;
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A fresh folder for one run: its home, runtime, configuration and data folders, and the url file.
fs::path run_folder() {
    char tmpl[] = "/tmp/zuv-app-test-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    return dir;
}

// The shell command that runs the real executable headless in `dir`'s folders, behind `wrapper`.
std::string zuv_command(const fs::path& dir, const std::string& wrapper) {
    return "env HOME=" + quoted(dir.string()) + " XDG_RUNTIME_DIR=" + quoted((dir / "run").string()) +
           " XDG_CONFIG_HOME=" + quoted((dir / "config").string()) +
           " XDG_DATA_HOME=" + quoted((dir / "data").string()) + " " + wrapper + " " + quoted(ZUV_BINARY) +
           " --headless --url-file " + quoted((dir / "url").string());
}

// Runs the real executable with its own home and runtime folders; at most 20 s.
Exit run_zuv(const std::vector<std::string>& args) {
    fs::path dir = run_folder();
    std::string cmd = zuv_command(dir, "timeout -s KILL 20");
    for (const auto& a : args) cmd += " " + quoted(a);
    cmd += " >/dev/null 2>" + quoted((dir / "err").string());
    int rc = std::system(cmd.c_str());
    Exit e;
    if (WIFEXITED(rc) && WEXITSTATUS(rc) != 137) e.status = WEXITSTATUS(rc);
    std::ifstream in(dir / "err");
    std::stringstream ss;
    ss << in.rdbuf();
    e.err = ss.str();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return e;
}

}  // namespace

TEST(StartUp, BadOptionsEndOnTheFatalPathWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--port", "abc"}, "the option --port needs a port number from 0 to 65535, not \"abc\""},
        {{"--port", "70000"}, "the option --port needs a port number from 0 to 65535, not \"70000\""},
        {{"--port", "65536"}, "not \"65536\""},
        {{"--port", "-1"}, "not \"-1\""},
        {{"--port", "8080x"}, "not \"8080x\""},
        {{"--port", ""}, "not \"\""},
        {{"--port"}, "the option --port needs a value"},
    };
    for (const auto& c : cases) {
        Exit e = run_zuv(c.args);
        std::string what = c.args.size() > 1 ? "--port " + c.args[1] : "--port";
        EXPECT_EQ(e.status, 101) << what << "\n" << e.err;
        EXPECT_NE(e.err.find("fatal: "), std::string::npos) << what << "\n" << e.err;
        EXPECT_NE(e.err.find(c.says), std::string::npos) << what << "\n" << e.err;
        EXPECT_EQ(e.err.find("terminate"), std::string::npos) << what << "\n" << e.err;
    }
}

namespace {

// Seconds of processor time the process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

int connect_to(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// The real executable started headless in `dir`'s folders, behind `wrapper`; `url` is empty when no launch
// address came within 30 s. Leaving the scope ends it (SIGTERM, then SIGKILL after 10 s) and removes `dir`.
struct Running {
    fs::path dir;
    pid_t pid = 0;
    std::string url;

    Running(fs::path d, const std::string& wrapper) : dir(std::move(d)) {
        std::string cmd = zuv_command(dir, wrapper) + " >/dev/null 2>" + quoted((dir / "err").string()) + " & echo $!";
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return;
        if (std::fscanf(p, "%d", &pid) != 1) pid = 0;
        ::pclose(p);
        for (int i = 0; i < 600 && pid > 0 && url.empty(); ++i) {
            std::ifstream in(dir / "url");
            std::getline(in, url);
            if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Running() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

}  // namespace

// Out of descriptors (a hard limit of 64 that start-up cannot raise), the server waits between tries instead of
// spinning on the connection it cannot take, and answers again once connections end.
TEST(StartUp, AtTheDescriptorLimitTheServerWaitsAndThenAnswersAgain) {
    Running zuv(run_folder(), "prlimit --nofile=64:64");
    const pid_t pid = zuv.pid;
    const std::string& url = zuv.url;
    ASSERT_FALSE(url.empty()) << "zuv did not start under the limit";
    const auto colon = url.find(':', std::string("http://").size());
    const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));

    // More connections than the server has descriptors: the rest wait in the backlog.
    std::vector<int> held;
    for (int i = 0; i < 120; ++i)
        if (int s = connect_to(port); s >= 0) held.push_back(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = cpu_seconds(pid) - before;
    EXPECT_LT(used, 0.5) << "the accept loop spins at the descriptor limit";

    for (int s : held) ::close(s);
    int s = connect_to(port);
    ASSERT_GE(s, 0);
    timeval limit{20, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ASSERT_EQ(::send(s, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    char buf[64] = {};
    ssize_t n = ::recv(s, buf, sizeof buf - 1, 0);
    ::close(s);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(buf).rfind("HTTP/1.1 403", 0), 0u) << buf;  // no cookie: refused, but answered
}

// A headless run never loads the desktop window's libraries: GTK and WebKitGTK come with the window module,
// which only window mode loads.
TEST(StartUp, AHeadlessRunMapsNoWindowLibrary) {
    Running zuv(run_folder(), "");
    ASSERT_FALSE(zuv.url.empty()) << "zuv did not start";
    std::ifstream in("/proc/" + std::to_string(zuv.pid) + "/maps");
    std::string line, glib;
    std::vector<std::string> window_libraries;
    while (std::getline(in, line)) {
        for (const char* lib :
             {"libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk", "libsoup-3"})
            if (line.find(lib) != std::string::npos) window_libraries.push_back(line);
        if (line.find("libglib-2.0.so") != std::string::npos) glib = line;
    }
    EXPECT_TRUE(window_libraries.empty()) << window_libraries.front();
    EXPECT_FALSE(glib.empty()) << "the maps were not read: GLib's main loop runs in every mode";
}

// What a killed run left (an update's download folder, a speech engine's archive and unpack folder, a
// model's part file) is gone once the next run has started; what is not Zuv's, or still in use, stays.
TEST(StartUp, TheNextStartRemovesWhatAKilledRunLeft) {
    fs::path dir = run_folder();
    const fs::path tmp = dir / "tmp", asr = dir / "data" / "com.talvor.zuv" / "asr";
    auto spit = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "left";
    };
    spit(tmp / "zuv-update-a1B2c3" / "package");
    spit(tmp / "zuv-update-held01" / "package");
    spit(tmp / "zuv-update-toolongname" / "package");
    spit(tmp / "other-a1B2c3" / "package");
    spit(asr / "engines" / "cpu.part.zip");
    spit(asr / "engines" / "gpu.new" / "whisper-cli");
    spit(asr / "engines" / "cpu" / "whisper-cli");
    spit(asr / "engines" / "mine.part.zip");
    spit(asr / "models" / "ggml-small.part.bin");
    spit(asr / "models" / "ggml-small.bin");
    // A download folder another run still holds.
    int held = ::open((tmp / "zuv-update-held01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    Running zuv(dir, "env TMPDIR=" + quoted(tmp.string()));
    ASSERT_FALSE(zuv.url.empty()) << "zuv did not start";
    const std::vector<fs::path> gone = {tmp / "zuv-update-a1B2c3", asr / "engines" / "cpu.part.zip",
                                        asr / "engines" / "gpu.new", asr / "models" / "ggml-small.part.bin"};
    auto all_gone = [&] {
        for (const auto& p : gone)
            if (fs::exists(fs::symlink_status(p))) return false;
        return true;
    };
    for (int i = 0; i < 600 && !all_gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const auto& p : {tmp / "zuv-update-held01" / "package", tmp / "zuv-update-toolongname" / "package",
                          tmp / "other-a1B2c3" / "package", asr / "engines" / "cpu" / "whisper-cli",
                          asr / "engines" / "mine.part.zip", asr / "models" / "ggml-small.bin"})
        EXPECT_TRUE(fs::exists(p)) << p;
    ::close(held);
}
