/*
 * Starts a program with posix_spawn, reads its output line by line and turns its end into an exit
 * status. ChildProcess::start prepares pipes, descriptors, signals and environment, then hands
 * back a move-only owner of the child. run() drains both pipes through LineReader and then calls
 * wait(), which reaps the child. A pid_ above zero marks a child not yet reaped; kill(), the
 * destructor and move assignment rely on that mark to end a child exactly once.
 */
#include "tools/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
// Boost.Process v2 of Boost 1.81 with BOOST_PROCESS_USE_STD_FS leans on names its headers do not bring in.
#include <type_traits>
#include <boost/io/quoted.hpp>
#include <boost/optional.hpp>
namespace boost::process::v2 {
using std::decay;
using std::is_constructible;
using std::is_convertible;
}  // namespace boost::process::v2
#include <boost/process/v2/process.hpp>

extern char** environ;

namespace asio = boost::asio;
namespace bp = boost::process::v2;
namespace fs = std::filesystem;

namespace zuv::tools {


// ---- exit status ---------------------------------------------------------------------------------------

ExitStatus ExitStatus::from_wait_status(int status) {
    // A status that is neither an exit nor a death by signal leaves s at its defaults.
    ExitStatus s;
    if (WIFEXITED(status)) {
        s.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        s.signal = WTERMSIG(status);
    }
    return s;
}

std::string ExitStatus::describe() const {
    // The signal is tested first because a signalled child has no exit code of its own. Signal 0
    // stands for a normal exit.
    if (signal != 0) {
        const char* name = ::strsignal(signal);
        return "killed by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
    }
    return "exit code " + std::to_string(code);
}

// ---- line reading --------------------------------------------------------------------------------------

asio::awaitable<std::optional<std::string>> LineReader::next() {
    // Takes one line from the buffer, reading more only when no newline is left in it. scan_ marks
    // what was already searched: with "ab" buffered and "c\r\n" arriving, the search resumes at 2,
    // finds the newline at 4 and returns "abc".
    for (;;) {
        size_t nl = buf_.find('\n', scan_);
        if (nl != std::string::npos) {
            size_t end = nl;
            if (end > 0 && buf_[end - 1] == '\r') --end;
            std::string line = utf8_lossy(std::string_view(buf_).substr(0, end));
            buf_.erase(0, nl + 1);
            scan_ = 0;
            co_return line;
        }
        // No newline up to here, so the next round looks at new bytes only and a long line is not
        // searched again from its start.
        scan_ = buf_.size();
        // After the end, text without a closing newline is still given out as a last line; the
        // call after that returns nullopt.
        if (eof_) {
            if (buf_.empty()) co_return std::nullopt;
            std::string line = utf8_lossy(buf_);
            buf_.clear();
            scan_ = 0;
            co_return line;
        }
        char chunk[8192];
        // as_tuple hands the error back as a value together with n, so bytes that arrive with it
        // are appended before the stream is marked as ended.
        auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        buf_.append(chunk, n);
        if (ec) eof_ = true;  // end of stream, or a failure: what was read still counts
    }
}

asio::awaitable<std::string> read_to_end(asio::readable_pipe& pipe) {
    std::string all;
    char chunk[8192];
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        all.append(chunk, n);
        // The end of the stream and a read failure both finish the loop; the caller gets what had
        // arrived by then.
        if (ec) break;
    }
    co_return all;
}

void TailLines::push(std::string line) {
    // Without this a limit of 0 would equal the size of the empty queue, and pop_front on an empty
    // queue is undefined.
    if (max_ == 0) return;
    if (lines_.size() == max_) lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::string TailLines::joined() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i) out += '\n';
        out += lines_[i];
    }
    return out;
}

// ---- starting a child ----------------------------------------------------------------------------------

namespace {

// Sole owner of a descriptor, so that each early return in start() closes the pipe ends opened so
// far. release() gives the descriptor up and leaves -1, which the destructor ignores.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Ties the two spawn objects to a scope; each init needs its destroy on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
};

AppError errno_error(int e) { return AppError::io(std::error_code(e, std::system_category())); }

}  // namespace

Result<ChildProcess> ChildProcess::start(asio::any_io_executor ex, const Command& cmd) {
    Fd out_r, out_w, err_r, err_w;
    // Returns 0 or the errno value. O_CLOEXEC keeps both ends out of programs started elsewhere in
    // this process.
    auto make_pipe = [](Fd& r, Fd& w) -> int {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return errno;
        r.fd = p[0];
        w.fd = p[1];
        return 0;
    };
    if (cmd.out == Stdio::Pipe)
        if (int e = make_pipe(out_r, out_w)) return errno_error(e);
    if (cmd.err == Stdio::Pipe)
        if (int e = make_pipe(err_r, err_w)) return errno_error(e);

    SpawnSetup s;
    // Standard input is the null device; standard output and error as asked.
    posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
    // Stdio::Pipe copies the write end onto the target number, and the copy does not carry
    // close-on-exec. Any other value adds no action, so the child inherits this process's stream.
    auto connect = [&](Stdio how, int target, const Fd& w) {
        if (how == Stdio::Null) posix_spawn_file_actions_addopen(&s.fa, target, "/dev/null", O_WRONLY, 0);
        else if (how == Stdio::Pipe) posix_spawn_file_actions_adddup2(&s.fa, w.fd, target);
    };
    connect(cmd.out, 1, out_w);
    connect(cmd.err, 2, err_w);
    // File actions run in the order they were added. The change of folder comes before exec, so a
    // relative program path is resolved from cwd; closing from 3 upward has to stay last, since
    // the pipe ends must still be open for dup2.
    if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&s.fa, cmd.cwd->c_str());
    // Nothing but 0, 1 and 2 reaches the program: not the listening socket, not another child's pipe.
    posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);

    // SIG_IGN survives exec: give SIGPIPE its default back, and start with no blocked signals.
    sigset_t def, mask;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&s.attr, &def);
    posix_spawnattr_setsigmask(&s.attr, &mask);
    // The default and mask sets take effect only through these two flags.
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // argv holds pointers into argv_s, so all strings are stored first: a push_back after taking
    // pointers could move them. The terminating null pointer is required by exec.
    std::vector<std::string> argv_s;
    argv_s.push_back(cmd.program.string());
    for (auto& a : cmd.args) argv_s.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    std::vector<char*> envp;
    char** envv = environ;
    // An empty cmd.env passes this process's environment on unchanged. Otherwise cmd.env is laid
    // over it: A=1, B=2 with B=3, C=4 gives A=1, B=3, C=4. order keeps the first position of each
    // name, while vars keeps its last value.
    if (!cmd.env.empty()) {
        std::map<std::string, std::string> vars;
        std::vector<std::string> order;
        for (char** e = environ; e && *e; ++e) {
            std::string kv(*e);
            size_t eq = kv.find('=');
            std::string k = kv.substr(0, eq);
            if (!vars.count(k)) order.push_back(k);
            vars[k] = eq == std::string::npos ? "" : kv.substr(eq + 1);
        }
        for (auto& [k, v] : cmd.env) {
            if (!vars.count(k)) order.push_back(k);
            vars[k] = v;
        }
        for (auto& k : order) env_s.push_back(k + "=" + vars[k]);
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        envv = envp.data();
    }

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, cmd.program.c_str(), &s.fa, &s.attr, argv.data(), envv);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) return errno_error(rc);

    // From here c owns the running child. The write ends in out_w and err_w close when start()
    // returns; were they kept open here, the readers would never see the end of the stream.
    ChildProcess c;
    c.pid_ = pid;
    try {
        c.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (c.pidfd_ < 0) throw std::system_error(errno, std::system_category(), "pidfd_open");
        c.proc_ = std::make_unique<Process>(ex, pid, c.pidfd_);
        if (out_r.fd >= 0) c.out_ = std::make_unique<asio::readable_pipe>(ex, out_r.release());
        if (err_r.fd >= 0) c.err_ = std::make_unique<asio::readable_pipe>(ex, err_r.release());
    } catch (const std::exception& e) {
        // The child already runs, so it is ended and reaped before the error is returned. Without
        // proc_, kill() signals by number, which stays reserved for the child until it is reaped.
        c.kill();
        return AppError::io(e.what());
    }
    return c;
}

// The source is left with pid_ -1 and no proc_, so its destructor has nothing to kill.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : proc_(std::move(o.proc_)), pid_(std::exchange(o.pid_, -1)), pidfd_(std::exchange(o.pidfd_, -1)), out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // The child held so far is ended before its members are overwritten; otherwise nobody
        // would reap it.
        kill();
        proc_ = std::move(o.proc_);
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::exchange(o.pidfd_, -1);
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill(); }

// Blocks until the child is gone and reaped. After wait() or an earlier kill() pid_ is -1, so no
// signal is sent and a repeated call is harmless.
void ChildProcess::kill() {
    if (pid_ > 0) {
        // Through the pidfd: never a process that merely reuses the number.
        int pidfd = proc_ ? pidfd_ : -1;
        if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        else ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (proc_) {
        proc_->detach();  // its own clean-up would signal by number
        proc_.reset();
    }
    pidfd_ = -1;
}

asio::awaitable<Result<ExitStatus>> ChildProcess::wait() {
    // A second wait() after a finished one ends here, since the first has set pid_ to -1.
    if (!proc_ || pid_ <= 0) co_return AppError::io("the child process has already ended");
    auto [ec, code] = co_await proc_->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)code;
    // On cancellation or failure pid_ stays set, so the destructor still ends the child.
    if (ec) {
        if (ec == asio::error::operation_aborted) co_return AppError::cancelled();
        co_return AppError::io(ec);
    }
    pid_ = -1;  // reaped
    // The raw wait status is used because it tells an exit code from a signal.
    co_return ExitStatus::from_wait_status(proc_->native_exit_code());
}

// Both pipes are read at the same time: with one left unread, a child that fills it would block
// and the other might never end. Only after both have ended is the exit status collected.
asio::awaitable<Result<ChildRun>> ChildProcess::run(std::function<void(std::string_view)> on_line) {
    using namespace asio::experimental::awaitable_operators;
    ChildRun r;
    auto read_out = [this, &on_line]() -> asio::awaitable<void> {
        if (!out_) co_return;
        LineReader lines(*out_);
        // Output is drained even without a callback. The view passed to on_line is valid only
        // during that call.
        while (auto line = co_await lines.next())
            if (on_line) on_line(*line);
    };
    auto read_err = [this, &r]() -> asio::awaitable<void> {
        if (!err_) co_return;
        LineReader lines(*err_);
        // Keeps the last 40 lines: of 41 lines, the first is dropped.
        TailLines tail(40);
        while (auto line = co_await lines.next()) tail.push(std::move(*line));
        r.stderr_tail = tail.joined();
    };
    co_await (read_out() && read_err());
    auto st = co_await wait();
    if (!st.ok()) co_return std::move(st).error();
    r.status = st.value();
    co_return r;
}

}  // namespace zuv::tools
