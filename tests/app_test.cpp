// The application core's own pieces: the blocking pool's error path, and start-up refusing bad options on
// the fatal path of the real executable.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command/runtime.hpp"
#include "support/run_coro.hpp"

namespace fs = std::filesystem;
using namespace zuv;

TEST(RunBlocking, AnExceptionOfTheWorkReachesTheAwaitingCoroutine) {
    std::atomic<int> ran{0};
    zuv::testing::run_coro([&]() -> asio::awaitable<void> {
        std::string caught;
        try {
            co_await run_blocking([&ran]() -> int {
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
            co_await run_blocking([&ran] {
                ++ran;
                throw 7;
            });
        } catch (int v) {
            void_caught = v == 7;
        }
        EXPECT_TRUE(void_caught);

        // The pool is still there and answers as before.
        for (int i = 0; i < 8; ++i) {
            int v = co_await run_blocking([i] { return i * i; });
            EXPECT_EQ(v, i * i);
        }
        co_await run_blocking([&ran] { ++ran; });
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

// Runs the real executable with its own home and runtime folders; at most 20 s.
Exit run_zuv(const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/zuv-app-test-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    std::string cmd = "env HOME=" + quoted(dir.string()) + " XDG_RUNTIME_DIR=" + quoted((dir / "run").string()) +
                      " XDG_CONFIG_HOME=" + quoted((dir / "config").string()) + " XDG_DATA_HOME=" +
                      quoted((dir / "data").string()) + " timeout -s KILL 20 " + quoted(ZUV_BINARY) +
                      " --headless --url-file " + quoted((dir / "url").string());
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
