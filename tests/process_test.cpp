// External tools: children (descriptors, signals, kill on drop and on cancel), stderr tail, failure
// messages, tool lookup and tools_info.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process/tools.hpp"
#include "state/state.hpp"
#include "support/run_coro.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace zuv;
using namespace zuv::process;
using namespace std::chrono_literals;

// A copy of this executable answers tool_path(name) and ends, when asked through the environment.
static const bool probe_mode = [] {
    // This initialiser runs during static initialisation, before main, so a process asked for a
    // lookup prints one line and ends before googletest writes anything. The reader of its
    // standard output can then compare the whole output with one path. Without the variable the
    // tests run as usual.
    if (const char* name = std::getenv("ZUV_TOOL_PATH_PROBE")) {
        auto p = tool_path(name);
        std::printf("%s\n", p ? p->c_str() : "<none>");
        // _Exit skips the flushing of stdio buffers, and standard output is fully buffered when it
        // is a pipe. Without this flush the printed path would be lost.
        std::fflush(stdout);
        std::_Exit(0);
    }
    return false;
}();

namespace {

using zuv::testing::run_coro;
// Drives a coroutine test body from an ordinary TEST. The bodies capture locals of the test by
// reference and the tests read those locals on the next line, so the call has to last until the
// coroutine has ended.
template <class F>
void run(F f, std::chrono::seconds limit = std::chrono::seconds(20)) {
    run_coro(std::move(f), limit);
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        // The random number and the process id together keep test processes that run at the same
        // time out of one another's folders.
        path = fs::temp_directory_path() / ("zuv-tools-" + std::to_string(rd()) + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_file(const fs::path& p, const std::string& text, bool exec) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is set. Setting the mode explicitly also makes it independent of the umask, which
    // matters because the lookup tests turn on the execute bit.
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, exec ? fs::perms(0755) : fs::perms(0644));
}

Command sh(const std::string& script) {
    Command c = tool_command("/bin/sh");
    c.add("-c", script);
    return c;
}

// True once the child has been both ended and waited for. It takes a process id above zero, since
// waitpid gives -1 a meaning of its own (any child).
bool gone(pid_t pid) {
    int st;
    // WNOHANG makes this a question and not a wait: 0 means still running, the pid itself means a
    // zombie that nobody had reaped, and -1 with ECHILD means it was reaped earlier. The zombie
    // case answers false, although this very call then reaps it.
    bool reaped = ::waitpid(pid, &st, WNOHANG) == -1 && errno == ECHILD;
    return reaped && !fs::exists("/proc/" + std::to_string(pid));
}

// g++ 12: no braced list in the same full expression as co_await.
asio::awaitable<Result<std::string>> sh_output(std::string script) {
    std::vector<std::string> args;
    args.push_back("-c");
    args.push_back(std::move(script));
    co_return co_await tool_output("/bin/sh", std::move(args));
}

// A file that cannot be opened gives an empty string, so callers notice it through a failed find
// or comparison.
std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// ---- children ------------------------------------------------------------------------------------

TEST(Child, ACancelledLongChildIsKilledAndReapedWithinASecond) {
    state::AppState state;
    // Stays -1 when the start fails; the check for a positive pid after the run then stops the
    // test before gone() is asked about a pid that names no single child.
    pid_t pid = -1;
    std::chrono::steady_clock::duration took{};
    run([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        state::JobHandle handle = state.job_register("prepare:a_1");
        Command cmd = tool_command("/bin/sleep");
        // Thirty seconds is far beyond the one second allowed below, so a child that merely ran to
        // its end could not pass.
        cmd.add("30");
        cmd.out = Stdio::Pipe;
        cmd.err = Stdio::Pipe;
        auto started = ChildProcess::start(ex, cmd);
        EXPECT_TRUE(started.ok());
        asio::steady_timer t(ex, 100ms);
        // The timer lives in the coroutine frame and fires while the body is suspended in the wait
        // below, so the cancellation reaches a child that is already running. The key must be the
        // same text as the one registered above.
        t.async_wait([&](auto) { state.job_cancel("prepare:a_1"); });
        auto begin = std::chrono::steady_clock::now();
        {
            // Moving the child into this inner block makes its destructor run at the closing
            // brace, before the clock is read again. The measured time therefore includes the kill
            // and the reaping, not just the cancellation.
            ChildProcess child = std::move(started).value();
            pid = child.pid();
            EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
            // The || operator waits for whichever side finishes first and cancels the other. Its
            // variant holds index 0 when the child ended by itself and index 1 when the job handle
            // was signalled.
            auto r = co_await (child.run() || handle.wait());
            EXPECT_EQ(r.index(), 1u);  // the cancellation won
        }                              // the child is dropped here
        took = std::chrono::steady_clock::now() - begin;
        state.job_remove("prepare:a_1", handle);
    });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(gone(pid)) << "the child is still there or not reaped";
    EXPECT_LT(took, 1s);
}

TEST(Child, DroppingTheOwnerKillsTheChild) {
    pid_t pid = -1;
    {
        // The context sits in an inner block so that it is destroyed, along with the suspended
        // coroutine and the child that coroutine owns, before gone() looks for the process.
        asio::io_context io;
        auto c = ChildProcess::start(io.get_executor(), sh("sleep 30"));
        ASSERT_TRUE(c.ok());
        pid = c->pid();
        // An abandoned task: the coroutine that owns the child never finishes and is destroyed with io.
        asio::co_spawn(
            io,
            [ch = std::make_shared<ChildProcess>(std::move(c).value())]() -> asio::awaitable<void> {
                co_await ch->wait();
            },
            asio::detached);
        // Long enough for the coroutine to start and suspend in wait(), and far shorter than the
        // child's sleep. The coroutine is then destroyed in the middle of its wait, which is the
        // case under test.
        io.run_for(50ms);
    }
    EXPECT_TRUE(gone(pid));
}

TEST(Child, InheritsNoDescriptorBeyondTheThreeAndHasSigpipeDefault) {
    // The backend ignores SIGPIPE and holds a listening socket and pipe ends without close-on-exec.
    auto old = std::signal(SIGPIPE, SIG_IGN);
    // Neither this socket nor the pipe below is made with a close-on-exec flag, so plain fork and
    // exec would pass them on. They have to be open before the start for the descriptor list to
    // prove anything.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(sock, 4), 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);

    asio::io_context io;
    Command cmd = tool_command("/bin/sleep");
    cmd.add("5");
    cmd.out = Stdio::Pipe;
    cmd.err = Stdio::Pipe;
    auto c = ChildProcess::start(io.get_executor(), cmd);
    ASSERT_TRUE(c.ok()) << c.error().display();
    std::string proc = "/proc/" + std::to_string(c->pid());
    // The child's loader opens its libraries for a moment after exec; an inherited descriptor stays,
    // so look again until the set settles.
    std::vector<std::string> fds;
    // The loop ends as soon as three or fewer descriptors are open, or after three seconds. At the
    // deadline the last list is kept, so a leaked descriptor shows up by number in the comparison
    // below.
    for (auto until = std::chrono::steady_clock::now() + 3s;;) {
        fds.clear();
        for (auto& e : fs::directory_iterator(proc + "/fd")) fds.push_back(e.path().filename().string());
        // Directory order is unspecified. Sorting as text is enough here because the expected
        // names are single digits.
        std::sort(fds.begin(), fds.end());
        if (fds.size() <= 3 || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(proc + "/fd/0", ec), "/dev/null");

    std::string status = read_text(proc + "/status");
    auto at = status.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    // The field is a hexadecimal mask that starts after the seven characters of its label. Signal
    // n is bit n - 1, so SIGPIPE, number 13, is bit 12, or 0x1000.
    uint64_t ign = std::stoull(status.substr(at + 7, status.find('\n', at) - at - 7), nullptr, 16);
    EXPECT_EQ(ign & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE is still ignored in the child";
    std::string blk = status.substr(status.find("SigBlk:") + 7);
    // A blocked-signal mask survives exec just as an ignored signal does, so the child must start
    // with an empty one.
    EXPECT_EQ(std::stoull(blk.substr(0, blk.find('\n')), nullptr, 16), 0u);

    c->kill();
    ::close(sock);
    ::close(p[0]);
    ::close(p[1]);
    std::signal(SIGPIPE, old);
}

// A second input: the child reads it at descriptor 3, beside its standard input, and still inherits nothing
// else (the backend's own descriptors without close-on-exec stay out).
TEST(Child, ASecondInputIsReadAtDescriptorThreeAndNothingElseIsInherited) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    run([&]() -> asio::awaitable<void> {
        // The script empties descriptor 3, then standard input, then lists the shell's own
        // descriptors, because $$ stays the shell's pid inside the pipeline. tr turns the line
        // ends into blanks, so everything arrives as one line without an end: "three zero 0 1 2 3
        // ".
        Command cmd = sh("cat <&3; cat; ls /proc/$$/fd | sort | tr '\\n' ' '");
        cmd.in = Stdio::Pipe;
        cmd.out = Stdio::Pipe;
        cmd.second_input = true;
        auto c = ChildProcess::start(co_await asio::this_coro::executor, cmd);
        EXPECT_TRUE(c.ok());
        // The ASSERT macros contain a plain return, which a coroutine does not allow. Bodies like
        // this one use EXPECT and leave with co_return where going on would touch a value that is
        // not there.
        if (!c.ok()) co_return;
        PipeWriter three = c->take_second_input();
        PipeWriter zero = c->take_input();
        EXPECT_TRUE(three.is_open());
        // The lengths leave out the terminating zero: 6 bytes for "three " and 5 for "zero ". Both
        // fit in the pipe buffers, so writing before the output is read cannot block.
        EXPECT_FALSE(three.write_all(reinterpret_cast<const uint8_t*>("three "), 6));
        EXPECT_FALSE(zero.write_all(reinterpret_cast<const uint8_t*>("zero "), 5));
        // Both cat commands read to end of file. While a write end stayed open here, the child
        // would wait for more input and run() would not come back.
        three.close();
        zero.close();
        std::vector<std::string> out;
        auto r = co_await c->run([&](std::string_view l) { out.emplace_back(l); });
        EXPECT_TRUE(r.ok() && r->status.success());
        EXPECT_EQ(out, (std::vector<std::string>{"three zero 0 1 2 3 "}));
    });
    ::close(p[0]);
    ::close(p[1]);
}

// The parent-death signal: a child outlives neither the backend nor the thread that started it, so a crashed
// backend leaves no FFmpeg behind.
TEST(Child, IsKilledWhenTheThreadThatStartedItEnds) {
    asio::io_context io;
    std::optional<ChildProcess> child;
    // The thread starts the child and ends at once. The optional lives outside it, so the handle
    // survives and the child is not killed by a destructor; that leaves the end of the thread as
    // the cause.
    std::thread([&] {
        Command cmd = tool_command("/bin/sleep");
        cmd.add("30");
        auto c = ChildProcess::start(io.get_executor(), cmd);
        if (c.ok()) child.emplace(std::move(c).value());
    }).join();
    ASSERT_TRUE(child);
    std::optional<Result<ExitStatus>> st;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { st.emplace(co_await child->wait()); }, asio::detached);
    // Shorter than the child's thirty seconds. If the death signal never came, the status would
    // still be empty here and the assertion would fail, instead of a normal exit being seen.
    io.run_for(10s);
    ASSERT_TRUE(st && st->ok());
    EXPECT_EQ((*st)->signal, SIGKILL);
}

TEST(Child, AProgramThatCannotStartIsAFileError) {
    asio::io_context io;
    // A failed exec is reported by start() itself and not later as an exit status, so the caller
    // gets the system's error text for the program it named.
    auto c = ChildProcess::start(io.get_executor(), tool_command("/nonexistent/ffmpeg"));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().display(), "file error: No such file or directory");
}

// The child starts on a stack of its own that is unmapped once it runs, and the next mapping of that size
// usually lands at the same address (SQLite's shared WAL index, say). Filling it through libc must be
// clean: under AddressSanitizer a stack left marked by the child's frames made every such write a report.
TEST(Child, MemoryMappedAfterAStartIsCleanWhetherTheProgramStartedOrNot) {
    asio::io_context io;
    // Both endings of a start are covered: the program replaces the child's image, or exec fails
    // and the child ends without ever running it.
    for (const char* program : {"/bin/true", "/nonexistent/ffmpeg"}) {
        SCOPED_TRACE(program);
        auto c = ChildProcess::start(io.get_executor(), tool_command(program));
        EXPECT_EQ(c.ok(), std::string(program) == "/bin/true");
        constexpr size_t kSize = 128 * 1024;
        void* map = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(zero, 0);
        // The read goes through a libc function that AddressSanitizer intercepts, so it checks the
        // whole destination range. Plain writes by the test would not exercise that check in the
        // same way.
        EXPECT_EQ(::read(zero, map, kSize), static_cast<ssize_t>(kSize));
        ::close(zero);
        ::munmap(map, kSize);
    }
}

// About 200 KiB is more than a pipe holds by default, so a reader that finished standard output
// before turning to standard error would leave the child blocked. The four stdout lines come at 0,
// 512, 1024 and 1536, in step with the error output.
TEST(Child, ReadsStdoutLinesWhileCollectingTheStderrTailOf200KiBOfInvalidUtf8) {
    // 2048 lines of about 100 bytes on standard error that are not UTF-8, with stdout lines between.
    std::string script =
        "i=0; while [ $i -lt 2048 ]; do "
        "printf '\\377\\376 bad \\300\\201 %04d "
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\r\\n' $i >&2; "
        "if [ $((i % 512)) -eq 0 ]; then echo out=$i; fi; i=$((i+1)); done; printf 'the end' >&2";
    run([&]() -> asio::awaitable<void> {
        Command cmd = sh(script);
        cmd.out = Stdio::Pipe;
        cmd.err = Stdio::Pipe;
        auto c = ChildProcess::start(co_await asio::this_coro::executor, cmd);
        EXPECT_TRUE(c.ok());
        std::vector<std::string> out;
        auto r = co_await c->run([&](std::string_view l) { out.emplace_back(l); });
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(r->status.success()) << r->status.describe();
        EXPECT_EQ(out, (std::vector<std::string>{"out=0", "out=512", "out=1024", "out=1536"}));
        auto lines = stderr_last_lines(r->stderr_tail);
        // The tail keeps forty lines. The unfinished "the end" counts as one, which leaves 39
        // numbered ones: 2009 up to 2047.
        EXPECT_EQ(lines.size(), 40u);
        EXPECT_EQ(lines.back(), "the end");
        EXPECT_NE(lines.front().find("2009"), std::string::npos) << lines.front();
        // Each of the four invalid bytes of a line becomes one replacement character, EF BF BD in
        // UTF-8, while the text around them is kept.
        EXPECT_EQ(lines.front().rfind("\xEF\xBF\xBD\xEF\xBF\xBD bad \xEF\xBF\xBD\xEF\xBF\xBD 2009", 0), 0u);
        EXPECT_EQ(r->stderr_tail.find('\r'), std::string::npos);
    });
}

TEST(Child, StderrTailCollectRunsBesideTheJobAndKeepsForty) {
    run([&]() -> asio::awaitable<void> {
        Command cmd = sh("i=1; while [ $i -le 100 ]; do echo \"line $i\" >&2; i=$((i+1)); done; echo done");
        cmd.out = Stdio::Pipe;
        cmd.err = Stdio::Pipe;
        auto c = ChildProcess::start(co_await asio::this_coro::executor, cmd);
        EXPECT_TRUE(c.ok());
        // && runs both readers at once and gives a tuple in operand order: standard output first,
        // then the tail. The exit status is asked for after both pipes have reached their end.
        auto both = co_await (read_to_end(*c->out()) && stderr_tail_collect(*c->err()));
        auto st = co_await c->wait();
        EXPECT_TRUE(st.ok() && st->success());
        EXPECT_EQ(std::get<0>(both), "done\n");
        std::string tail = std::get<1>(both);
        EXPECT_EQ(tail.substr(0, 8), "line 61\n");
        EXPECT_EQ(tail.substr(tail.size() - 8), "line 100");
        EXPECT_EQ(tool_failure_message(tail, 4), "line 97\nline 98\nline 99\nline 100");
    });
}

// ---- failure messages and tool_output ------------------------------------------------------------

TEST(ToolFailureMessage, Table) {
    // n is the number of lines wanted after blank ones are dropped and the rest trimmed. A line
    // naming the cause takes one of those n places: with n = 2 and the lines y: Permission denied,
    // a, b, the last two would be a and b, so the cause leads and only b remains beside it.
    struct Case {
        const char* text;
        size_t n;
        const char* want;
    } cases[] = {
        {"", 4, "the tool failed without an error message"},
        {"\n  \n\t\n", 4, "the tool failed without an error message"},
        {"\n   padded line   \n\nlast line\r\n", 4, "padded line\nlast line"},
        {"a\nb\nc\nd\ne\n", 4, "b\nc\nd\ne"},
        {"a\nb\nc\nd\ne", 3, "c\nd\ne"},
        {"one\rtwo\n", 4, "one\rtwo"},  // a lone CR is no line end
        {"x\r\n\r\ny", 4, "x\ny"},
        {"only", 1, "only"},
        // Unicode white space trims like ASCII blanks; inside a line it stays; invalid bytes are kept.
        {"\u00a0\u3000 no-break padded\u2003\t\n\u2028\n\u205f\r\n", 4, "no-break padded"},
        {"\u00a0\n\u1680\u0085\n", 4, "the tool failed without an error message"},
        {"a\u00a0b\n", 4, "a\u00a0b"},
        {"\xff \n \xe2\x80\n", 4, "\xff\n\xe2\x80"},
        // A line naming the cause, further up than the last lines, leads them (the last such line).
        {"[out] Error writing trailer: No space left on device\nError initializing output stream 0:0\nb\nc\n"
         "Conversion failed!\n",
         4, "[out] Error writing trailer: No space left on device\nb\nc\nConversion failed!"},
        {"x: Permission denied\ny: Permission denied\na\nb\n", 2, "y: Permission denied\nb"},
        {"in.mp4: No such file or directory\na\nb\nc\nd\n", 1, "in.mp4: No such file or directory"},
        // Within the last lines it stays where it is.
        {"w: No space left on device\nq\nr: No space left on device\ns\n", 2, "r: No space left on device\ns"},
    };
    for (auto& c : cases) EXPECT_EQ(tool_failure_message(c.text, c.n), c.want) << c.text;
}

TEST(ToolOutput, ExitCodesSignalsAndOutput) {
    run([&]() -> asio::awaitable<void> {
        // Standard output comes back byte for byte, including one that is not UTF-8. Text on
        // standard error does not matter when the exit code is 0.
        auto ok = co_await sh_output("printf 'out\\377'; echo err >&2");
        EXPECT_TRUE(ok.ok());
        if (ok.ok()) {
            EXPECT_EQ(*ok, "out\377");
        }

        auto fail = co_await sh_output("printf '\\n   padded   \\n\\nlast\\r\\n' >&2; exit 1");
        EXPECT_FALSE(fail.ok());
        if (!fail.ok()) {
            EXPECT_EQ(fail.error().display(), "padded\nlast");
        }

        auto silent = co_await sh_output("exit 3");
        EXPECT_FALSE(silent.ok());
        if (!silent.ok()) {
            EXPECT_EQ(silent.error().display(), "the tool failed without an error message");
        }

        // Killed by a signal: a failure even though there is no exit code, worded like any silent failure.
        auto killed = co_await sh_output("kill -9 $$");
        EXPECT_FALSE(killed.ok());
        if (!killed.ok()) {
            EXPECT_EQ(killed.error().display(), "the tool failed without an error message");
        }
        // What the tool wrote before the signal is still the message; the general wording is for
        // tools that said nothing.
        auto killed_msg = co_await sh_output("echo dying >&2; kill -TERM $$");
        EXPECT_FALSE(killed_msg.ok());
        if (!killed_msg.ok()) {
            EXPECT_EQ(killed_msg.error().display(), "dying");
        }

        auto missing = co_await tool_output("/nonexistent/tool", std::vector<std::string>());
        EXPECT_FALSE(missing.ok());
        if (!missing.ok()) {
            EXPECT_EQ(missing.error().display(), "file error: No such file or directory");
        }
    });
}

TEST(ToolOutput, ACancelledRunKillsItsChild) {
    TempDir dir;
    fs::path pidfile = dir.path / "pid";
    run([&]() -> asio::awaitable<void> {
        state::JobHandle h;
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer t(ex, 200ms);
        t.async_wait([&](auto) { h.signal(); });
        // exec replaces the shell without changing its pid, so the number written to the file is
        // that of the sleeping process. Otherwise the check would look at the shell and could miss
        // a sleep left behind.
        auto r = co_await (sh_output("echo $$ > " + pidfile.string() + "; exec sleep 30") || h.wait());
        EXPECT_EQ(r.index(), 1u);
    });
    pid_t pid = std::stoi(read_text(pidfile));
    EXPECT_TRUE(gone(pid));
}

// ---- lookup --------------------------------------------------------------------------------------

TEST(ToolPath, LookupTable) {
    TempDir t;
    fs::path nonexec = t.path / "nonexec", folder = t.path / "folder", good = t.path / "good",
             beside = t.path / "beside", rel = t.path / "rel", second = t.path / "second";
    for (auto& d : {nonexec, folder, good, beside, rel, second}) fs::create_directories(d);
    // Mode 0644: the name matches but it is not executable, so the search has to go on. The folder
    // called ffmpeg below is the other near miss, because folders usually carry the execute bit.
    write_file(nonexec / "ffmpeg", "#!/bin/sh\n", false);
    fs::create_directories(folder / "ffmpeg");
    write_file(good / "ffmpeg", "#!/bin/sh\n", true);
    write_file(second / "ffmpeg", "#!/bin/sh\n", true);
    write_file(good / "ffmpeg.exe", "#!/bin/sh\n", true);
    write_file(good / "ffprobe.exe", "#!/bin/sh\n", true);
    write_file(beside / "ffmpeg", "#!/bin/sh\n", true);
    write_file(rel / "ffmpeg", "#!/bin/sh\n", true);
    fs::create_directories(beside / "ffprobe");  // a folder beside the executable is passed over

    auto cwd = fs::current_path();
    fs::current_path(t.path);  // "rel" and "" would name folders here
    // The entries to be passed over come first and two good ones last, so one search shows both
    // that each bad kind is skipped and that the earlier of two matches wins.
    std::string p = "rel::" + nonexec.string() + ":" + folder.string() + ":/nonexistent/dir:" + good.string() + ":" +
                    second.string();
    struct Case {
        const char* name;
        std::optional<fs::path> exe_dir;
        std::string path;
        std::optional<fs::path> want;
    } cases[] = {
        {"ffmpeg", std::nullopt, p, good / "ffmpeg"},
        {"ffmpeg", beside, p, beside / "ffmpeg"},
        {"ffprobe", beside, p, std::nullopt},  // no ".exe" is tried
        {"ffmpeg", std::nullopt, "rel:" + nonexec.string(), std::nullopt},
        {"ffmpeg", std::nullopt, "", std::nullopt},
        {"ffmpeg", std::nullopt, second.string(), second / "ffmpeg"},
    };
    for (auto& c : cases) EXPECT_EQ(tool_path_in(c.name, c.exe_dir, c.path.c_str()), c.want) << c.path;
    // A null pointer stands for an environment without PATH and must give no result, just as the
    // empty text does in the table.
    EXPECT_EQ(tool_path_in("ffmpeg", std::nullopt, nullptr), std::nullopt);
    // The working folder belongs to the whole process. It is restored before the temporary folder
    // is removed, so later tests do not run in a deleted folder.
    fs::current_path(cwd);
}

TEST(ToolPath, BesideACopiedExecutableWinsOverThePath) {
    TempDir t;
    fs::create_directories(t.path / "app");
    fs::create_directories(t.path / "bin");
    auto self = executable_dir();
    ASSERT_TRUE(self);
    fs::path me = fs::read_symlink("/proc/self/exe");
    // The lookup starts from the folder of the running executable, so the test needs a real copy
    // elsewhere. A link would not do, because /proc/self/exe gives the resolved file.
    fs::copy_file(me, t.path / "app" / "zuv");
    fs::permissions(t.path / "app" / "zuv", fs::perms(0755));
    write_file(t.path / "app" / "ffmpeg", "#!/bin/sh\n", true);
    write_file(t.path / "bin" / "ffmpeg", "#!/bin/sh\n", true);
    write_file(t.path / "bin" / "ffprobe", "#!/bin/sh\n", true);
    run([&]() -> asio::awaitable<void> {
        Command c = tool_command(t.path / "app" / "zuv");
        c.env = {{"ZUV_TOOL_PATH_PROBE", "ffmpeg"}, {"PATH", (t.path / "bin").string()}};
        c.out = Stdio::Pipe;
        auto child = ChildProcess::start(co_await asio::this_coro::executor, c);
        EXPECT_TRUE(child.ok());
        std::string out = co_await read_to_end(*child->out());
        // PATH names only the bin folder, which also has an ffmpeg, so this answer can only come
        // from the folder of the copied executable. The second probe asks for ffprobe, found in
        // bin alone, and shows the fall back to PATH.
        EXPECT_EQ(out, (t.path / "app" / "ffmpeg").string() + "\n");
        (void)co_await child->wait();

        Command c2 = tool_command(t.path / "app" / "zuv");
        c2.env = {{"ZUV_TOOL_PATH_PROBE", "ffprobe"}, {"PATH", (t.path / "bin").string()}};
        c2.out = Stdio::Pipe;
        auto child2 = ChildProcess::start(co_await asio::this_coro::executor, c2);
        EXPECT_TRUE(child2.ok());
        std::string out2 = co_await read_to_end(*child2->out());
        EXPECT_EQ(out2, (t.path / "bin" / "ffprobe").string() + "\n");
        (void)co_await child2->wait();
    });
}

TEST(ToolPath, MissingToolMessagesAndToolsInfo) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    TempDir empty;
    ::setenv("PATH", empty.path.c_str(), 1);
    auto m = ffmpeg_path();
    auto p = ffprobe_path();
    ASSERT_FALSE(m.ok());
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(m.error().display(),
              "Zuv's media engine is missing. Reinstall Zuv, or install FFmpeg with: sudo apt install ffmpeg");
    EXPECT_EQ(p.error().display(),
              "Zuv's media probe is missing. Reinstall Zuv, or install FFmpeg with: sudo apt install ffmpeg");
    run([&]() -> asio::awaitable<void> {
        auto info = co_await tools_info();
        EXPECT_EQ(to_json(info).dump(), R"({"ffmpeg":null,"ffprobe":null,"version":null})");
    });
    // ffprobe alone.
    write_file(empty.path / "ffprobe", "#!/bin/sh\n", true);
    run([&]() -> asio::awaitable<void> {
        auto info = co_await tools_info();
        EXPECT_FALSE(info.ffmpeg);
        EXPECT_EQ(info.ffprobe, (empty.path / "ffprobe").string());
        // There is no version although ffprobe was found: the version belongs to ffmpeg, and
        // without that program there is nothing to ask.
        EXPECT_FALSE(info.version);
    });
    ::setenv("PATH", old.c_str(), 1);

    // Debian's FFmpeg.
    run([&]() -> asio::awaitable<void> {
        // From here on the restored PATH is used, so this part needs both programs installed on
        // the machine. The version must be a single line, without the build details that follow it
        // in the tool's output.
        auto info = co_await tools_info();
        EXPECT_TRUE(info.ffmpeg);
        EXPECT_TRUE(info.ffprobe);
        EXPECT_TRUE(info.version);
        if (!info.version) co_return;
        EXPECT_EQ(info.version->rfind("ffmpeg version ", 0), 0u) << *info.version;
        EXPECT_EQ(info.version->find('\n'), std::string::npos);
    });
}
