#include "process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <sanitizer/asan_interface.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
// Boost.Process v2 of Boost 1.81 with BOOST_PROCESS_USE_STD_FS leans on names its headers do not bring in.
#include <boost/io/quoted.hpp>
#include <boost/optional.hpp>
#include <type_traits>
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

namespace zuv::process {

// ---- exit status ---------------------------------------------------------------------------------------

ExitStatus ExitStatus::from_wait_status(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) {
        s.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        s.signal = WTERMSIG(status);
    }
    return s;
}

std::string ExitStatus::describe() const {
    if (signal != 0) {
        const char* name = ::strsignal(signal);
        return "killed by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
    }
    return "exit code " + std::to_string(code);
}

// ---- line reading --------------------------------------------------------------------------------------

asio::awaitable<std::optional<std::string>> LineReader::next() {
    // A cut at `max_` bytes, moved back to the start of a character.
    auto cut = [this](size_t end) {
        if (max_ == 0 || end <= max_) return end;
        end = max_;
        while (end > 0 && (static_cast<unsigned char>(buf_[end]) & 0xC0) == 0x80) --end;
        return end;
    };
    for (;;) {
        size_t nl = buf_.find('\n', scan_);
        if (nl != std::string::npos) {
            size_t end = nl;
            if (end > 0 && buf_[end - 1] == '\r') --end;
            std::string line = utf8_lossy(std::string_view(buf_).substr(0, cut(end)));
            buf_.erase(0, nl + 1);
            scan_ = 0;
            dropping_ = false;
            co_return line;
        }
        if (max_ != 0 && buf_.size() > max_) {
            buf_.resize(cut(buf_.size()));
            dropping_ = true;
        }
        scan_ = buf_.size();
        if (eof_) {
            if (buf_.empty()) co_return std::nullopt;
            std::string line = utf8_lossy(buf_);
            buf_.clear();
            scan_ = 0;
            dropping_ = false;
            co_return line;
        }
        char chunk[8192];
        auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        std::string_view got(chunk, n);
        if (dropping_) {
            // Only the line's end and what follows it are kept.
            size_t at = got.find('\n');
            got = at == std::string_view::npos ? std::string_view() : got.substr(at);
        }
        buf_.append(got);
        if (ec) eof_ = true;  // end of stream, or a failure: what was read still counts
    }
}

asio::awaitable<std::string> read_to_end(asio::readable_pipe& pipe) {
    std::string all;
    char chunk[8192];
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        all.append(chunk, n);
        if (ec) break;
    }
    co_return all;
}

void TailLines::push(std::string line) {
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

// ---- writing to a child ----------------------------------------------------------------------------

namespace {

struct WriteZeroCategory : std::error_category {
    const char* name() const noexcept override { return "zuv.write"; }
    std::string message(int) const override { return "failed to write whole buffer"; }
};

}  // namespace

std::error_code write_zero_error() {
    static const WriteZeroCategory category;
    return {1, category};
}

PipeWriter& PipeWriter::operator=(PipeWriter&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

void PipeWriter::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

namespace {

// SIGPIPE held back on this thread while it lives: a write to a pipe whose reader has gone answers EPIPE,
// and the signal raised for it is taken back before the mask is restored, so it is never delivered
// (whatever the program's disposition of it).
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_);
    }
    ~SigpipeHeld() {
        if (broken_ && !sigismember(&old_, SIGPIPE)) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE)) {
                timespec zero{0, 0};
                while (::sigtimedwait(&pipe_only_, nullptr, &zero) < 0 && errno == EINTR) {}
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;
    // One write(2), repeated on EINTR; -1 with errno on failure.
    ssize_t write(int fd, const uint8_t* data, size_t size) {
        for (;;) {
            ssize_t n = ::write(fd, data, size);
            if (n >= 0 || errno != EINTR) {
                if (n < 0 && errno == EPIPE) broken_ = true;
                return n;
            }
        }
    }

    // One splice(2) from the pipe `from` into the pipe `fd`, neither waited on, repeated on EINTR.
    ssize_t splice(int from, int fd, size_t size) {
        for (;;) {
            ssize_t n = ::splice(from, nullptr, fd, nullptr, size, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n >= 0 || errno != EINTR) {
                if (n < 0 && errno == EPIPE) broken_ = true;
                return n;
            }
        }
    }

private:
    sigset_t pipe_only_, old_;
    bool broken_ = false;
};

}  // namespace

std::error_code PipeWriter::write_all(const uint8_t* data, size_t size) {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    SigpipeHeld held;
    while (size > 0) {
        ssize_t n = held.write(fd_, data, size);
        if (n < 0) return std::error_code(errno, std::system_category());
        if (n == 0) return write_zero_error();
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

PipeFeeder::PipeFeeder(asio::any_io_executor ex, PipeWriter writer) : pipe_(ex) {
    int fd = writer.release();
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    pipe_.assign(fd);
}

asio::awaitable<std::error_code> PipeFeeder::write_all(const uint8_t* data, size_t size) {
    while (size > 0) {
        if (!pipe_.is_open()) co_return std::make_error_code(std::errc::bad_file_descriptor);
        ssize_t n = 0;
        int err = 0;
        {
            SigpipeHeld held;  // never across the wait below
            n = held.write(pipe_.native_handle(), data, size);
            err = errno;
        }
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
            auto [ec] = co_await pipe_.async_wait(asio::posix::descriptor_base::wait_write,
                                                  asio::as_tuple(asio::use_awaitable));
            if (ec) co_return ec;
            continue;
        }
        if (n < 0) co_return std::error_code(err, std::system_category());
        if (n == 0) co_return write_zero_error();
        data += n;
        size -= static_cast<size_t>(n);
    }
    co_return std::error_code{};
}

asio::awaitable<std::error_code> PipeFeeder::splice_from(int from, bool& ended) {
    ended = false;
    for (;;) {
        if (!pipe_.is_open()) co_return std::make_error_code(std::errc::bad_file_descriptor);
        ssize_t n = 0;
        int err = 0;
        {
            SigpipeHeld held;  // never across the wait below
            n = held.splice(from, pipe_.native_handle(), size_t(1) << 20);
            err = errno;
        }
        if (n > 0) continue;
        if (n == 0) {
            ended = true;
            co_return std::error_code{};
        }
        if (err != EAGAIN && err != EWOULDBLOCK) co_return std::error_code(err, std::system_category());
        // Either `from` is empty (the caller waits for it) or this pipe is full (waited on here).
        pollfd out{pipe_.native_handle(), POLLOUT, 0};
        if (::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT)) co_return std::error_code{};
        auto [ec] =
            co_await pipe_.async_wait(asio::posix::descriptor_base::wait_write, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return ec;
    }
}

void PipeFeeder::close() {
    boost::system::error_code ignored;
    pipe_.close(ignored);
}

// ---- starting a child ----------------------------------------------------------------------------------

namespace {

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

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

// A descriptor the child is to receive at 0, 1 or 2 is moved above 2 first, so that putting one in place
// never overwrites another.
int above_stdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// What the child does between the clone and the program's start. Its memory is the parent's until then
// (CLONE_VM | CLONE_VFORK, as posix_spawn itself does): only system calls, nothing that allocates or locks.
struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    int in = -1;   // becomes 0
    int out = -1;  // becomes 1; -1: inherited
    int err = -1;  // becomes 2; -1: inherited
    int in3 = -1;  // becomes 3; -1: none
    const char* cwd = nullptr;
    bool group = false;  // a process group of its own
    pid_t parent = 0;
    sigset_t mask;             // the program's signal mask
    volatile int failure = 0;  // the errno of the step that failed, written by the child
};

[[noreturn]] void child_fail(ChildPlan* c) {
    c->failure = errno ? errno : EINVAL;
    ::_exit(127);
}

int child_entry(void* arg) {
    auto* c = static_cast<ChildPlan*>(arg);
    // Every signal is blocked since before the clone. A handler would be the parent's code running on the
    // parent's memory: each caught signal goes back to its default first, SIGPIPE too (ignored by the
    // backend, and an ignored signal stays ignored across exec). Other ignored signals stay as they are.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa;
        if (::sigaction(sig, nullptr, &sa) != 0) continue;  // glibc's own signals are refused: fine
        bool caught = sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
        if (!caught && !(sig == SIGPIPE && sa.sa_handler == SIG_IGN)) continue;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
    }
    // Killed when the backend dies, whatever the way: a crash leaves no FFmpeg behind. A parent that died
    // before this line never sends it, so that case is checked after.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(c);
    if (::getppid() != c->parent) ::_exit(127);
    if (::dup2(c->in, 0) < 0) child_fail(c);
    if (c->out >= 0 && ::dup2(c->out, 1) < 0) child_fail(c);
    if (c->err >= 0 && ::dup2(c->err, 2) < 0) child_fail(c);
    // Above 3 already (stdio_open), so the three above never overwrote it and this one clears its CLOEXEC.
    if (c->in3 >= 0 && ::dup2(c->in3, 3) < 0) child_fail(c);
    if (c->cwd && ::chdir(c->cwd) != 0) child_fail(c);
    if (c->group && ::setpgid(0, 0) != 0) child_fail(c);
    // Nothing but 0, 1 and 2 (and the second input) reaches the program: not the listening socket, not
    // another child's pipe.
    const unsigned first_closed = c->in3 >= 0 ? 4u : 3u;
    if (::syscall(SYS_close_range, first_closed, ~0u, 0u) != 0) {
        struct rlimit rl {};
        rlim_t top = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? rl.rlim_cur : 65536;
        for (rlim_t fd = first_closed; fd < top; ++fd) ::close(static_cast<int>(fd));
    }
    ::sigprocmask(SIG_SETMASK, &c->mask, nullptr);
    ::execve(c->program, c->argv, c->envp);
    child_fail(c);
}

// Starts the plan's program and answers its pid, or the errno of what failed (in the clone or the child).
int spawn_plan(ChildPlan& plan, pid_t& pid) {
    constexpr size_t kStack = 128 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return errno;
    plan.parent = ::getpid();
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = ::clone(child_entry, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    int clone_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The child's frames ended in exec or _exit, never returning, so AddressSanitizer still marks their
    // guard zones on this stack; the next mapping at this address (SQLite's WAL index, say) would inherit
    // those marks and every write into it would be reported. Without the sanitizer this is nothing.
    ASAN_UNPOISON_MEMORY_REGION(stack, kStack);
    ::munmap(stack, kStack);
    if (pid < 0) return clone_errno;
    if (int f = plan.failure) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        pid = -1;
        return f;
    }
    return 0;
}

// A child as the list of running children knows it.
struct Live {
    int pidfd;
    pid_t pid;
    bool group;
};

// Every child that runs, by its pidfd, so that the backend can end them all when it quits or restarts.
struct LiveChildren {
    std::mutex mu;
    std::map<uint64_t, Live> pidfds;
    uint64_t next = 1;
    bool closed = false;
};

LiveChildren& live_children() {
    static LiveChildren* l = new LiveChildren;  // lives until the process ends
    return *l;
}

void kill_and_reap(int pidfd, pid_t pid = -1, bool group = false) {
    // A group is killed by its number only while its leader is not reaped (a zombie still holds the number),
    // so the signal can never reach a group that took the number over.
    if (group && pid > 0 && ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0) ::kill(-pid, SIGKILL);
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    // By the pidfd: exactly this child, already reaped (ECHILD) or not, never one that reuses its number. The
    // event loop keeps the pidfd non-blocking, so a child not dead yet answers EAGAIN: wait for it to be.
    for (;;) {
        siginfo_t info{};
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) == 0) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return;
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, -1);
    }
}

AppError errno_error(int e) { return AppError::io(std::error_code(e, std::system_category())); }

// The child's standard streams: the parent's ends of the pipes asked for, and what the child receives.
struct ChildStdio {
    Fd out_r, out_w, err_r, err_w;
    Fd null_in, in_w;  // standard input: the null device, or the read end of a pipe whose write end is in_w
    Fd in3_r, in3_w;   // the second input, when asked for
    Fd null_out;
    // What the child gets at 1 or 2: the null device, the pipe's write end, or -1 (inherited).
    int target(Stdio how, const Fd& w) const {
        return how == Stdio::Null ? null_out.fd : how == Stdio::Pipe ? w.fd : -1;
    }
};

// Opens the streams the command asks for; answers 0, or the errno of what failed.
int stdio_open(const Command& cmd, ChildStdio& io) {
    auto make_pipe = [](Fd& r, Fd& w) -> int {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return errno;
        r.fd = p[0];
        w.fd = p[1];
        return 0;
    };
    if (cmd.out == Stdio::Pipe)
        if (int e = make_pipe(io.out_r, io.out_w)) return e;
    if (cmd.err == Stdio::Pipe)
        if (int e = make_pipe(io.err_r, io.err_w)) return e;

    // Standard input is the null device or a pipe; standard output and error as asked.
    if (cmd.in == Stdio::Pipe) {
        if (int e = make_pipe(io.null_in, io.in_w)) return e;
        // A larger pipe takes a whole row band of a frame per wake-up; refused sizes keep the default.
        ::fcntl(io.in_w.fd, F_SETPIPE_SZ, 1 << 20);
    } else {
        io.null_in.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (io.null_in.fd < 0) return errno;
    if (cmd.second_input) {
        if (int e = make_pipe(io.in3_r, io.in3_w)) return e;
        ::fcntl(io.in3_w.fd, F_SETPIPE_SZ, 1 << 20);
        // Above 3, where the child puts it: a descriptor at 3 itself would keep its CLOEXEC through dup2.
        int moved = ::fcntl(io.in3_r.fd, F_DUPFD_CLOEXEC, 4);
        if (moved < 0) return errno;
        ::close(io.in3_r.fd);
        io.in3_r.fd = moved;
    }
    if (cmd.out == Stdio::Null || cmd.err == Stdio::Null) {
        io.null_out.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (io.null_out.fd < 0) return errno;
    }
    for (Fd* f : {&io.null_in, &io.null_out, &io.out_w, &io.err_w}) f->fd = above_stdio(f->fd);
    return 0;
}

// The program's argument and environment vectors as execve takes them, pointing into strings held here:
// the environment is the backend's own with the command's variables set over it, in first-seen order.
struct ExecVectors {
    explicit ExecVectors(const Command& cmd) {
        argv_s.push_back(cmd.program.string());
        for (auto& a : cmd.args) argv_s.push_back(a);
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (cmd.env.empty()) return;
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
    ExecVectors(const ExecVectors&) = delete;
    ExecVectors& operator=(const ExecVectors&) = delete;

    std::vector<std::string> argv_s;
    std::vector<char*> argv;
    std::vector<std::string> env_s;
    std::vector<char*> envp;
    char** envv = environ;
};

// A started child as the live children know it.
struct Spawned {
    pid_t pid = -1;
    int pidfd = -1;
    uint64_t key = 0;
};

// Starts the plan's program among the live children. It is registered before it starts, so that an end of
// everything never misses it.
Result<Spawned> spawn_registered(ChildPlan& plan) {
    LiveChildren& live = live_children();
    std::lock_guard lk(live.mu);
    if (live.closed) return AppError::message(kClosing);
    Spawned s;
    if (int e = spawn_plan(plan, s.pid)) return errno_error(e);
    s.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, s.pid, 0));
    if (s.pidfd < 0) {
        int e = errno;
        ::kill(s.pid, SIGKILL);
        int st = 0;
        while (::waitpid(s.pid, &st, 0) < 0 && errno == EINTR) {}
        return errno_error(e);
    }
    s.key = live.next++;
    live.pidfds[s.key] = Live{s.pidfd, s.pid, plan.group};
    return s;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(asio::any_io_executor ex, const Command& cmd) {
    ChildStdio io;
    if (int e = stdio_open(cmd, io)) return errno_error(e);
    ExecVectors exec(cmd);

    ChildPlan plan;
    plan.program = cmd.program.c_str();
    plan.argv = exec.argv.data();
    plan.envp = exec.envv;
    plan.in = io.null_in.fd;
    plan.out = io.target(cmd.out, io.out_w);
    plan.err = io.target(cmd.err, io.err_w);
    plan.in3 = io.in3_r.fd;
    plan.cwd = cmd.cwd ? cmd.cwd->c_str() : nullptr;
    plan.group = cmd.group;
    sigemptyset(&plan.mask);

    Result<Spawned> spawned = spawn_registered(plan);
    if (!spawned.ok()) return std::move(spawned).error();

    ChildProcess c;
    c.pid_ = spawned->pid;
    c.pidfd_ = spawned->pidfd;
    c.live_key_ = spawned->key;
    c.group_ = cmd.group;
    try {
        c.proc_ = std::make_unique<Process>(ex, c.pid_, c.pidfd_);
        if (io.out_r.fd >= 0) c.out_ = std::make_unique<asio::readable_pipe>(ex, io.out_r.release());
        if (io.err_r.fd >= 0) c.err_ = std::make_unique<asio::readable_pipe>(ex, io.err_r.release());
        if (io.in_w.fd >= 0) c.in_ = PipeWriter(io.in_w.release());
        if (io.in3_w.fd >= 0) c.in3_ = PipeWriter(io.in3_w.release());
    } catch (const std::exception& e) {
        c.kill();
        return AppError::io(e.what());
    }
    return c;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
        : proc_(std::move(o.proc_)),
          pid_(std::exchange(o.pid_, -1)),
          pidfd_(std::exchange(o.pidfd_, -1)),
          live_key_(std::exchange(o.live_key_, 0)),
          group_(o.group_),
          out_(std::move(o.out_)),
          err_(std::move(o.err_)),
          in_(std::move(o.in_)),
          in3_(std::move(o.in3_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        kill();
        proc_ = std::move(o.proc_);
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::exchange(o.pidfd_, -1);
        live_key_ = std::exchange(o.live_key_, 0);
        group_ = o.group_;
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
        in_ = std::move(o.in_);
        in3_ = std::move(o.in3_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::kill() {
    // Off the list first (under its lock), so that the pidfd is never used after it is closed.
    if (live_key_ != 0) {
        LiveChildren& live = live_children();
        std::lock_guard lk(live.mu);
        live.pidfds.erase(live_key_);
        live_key_ = 0;
    }
    if (pid_ > 0) {
        if (pidfd_ >= 0) {
            kill_and_reap(pidfd_, pid_, group_);
        } else {
            if (group_) ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            int st = 0;
            while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
        }
        pid_ = -1;
    }
    if (proc_) {
        proc_->detach();  // its own clean-up would signal by number
        proc_.reset();
    }
    pidfd_ = -1;
}

void ChildProcess::signal_kill() {
    // Only the pidfd is read: it stays open until kill() or the destructor, while `wait` may be reaping.
    if (pidfd_ < 0) return;
    if (group_ && pid_ > 0 && ::syscall(SYS_pidfd_send_signal, pidfd_, 0, nullptr, 0) == 0) ::kill(-pid_, SIGKILL);
    ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
}

void children_end_all() {
    LiveChildren& live = live_children();
    std::lock_guard lk(live.mu);
    live.closed = true;
    for (auto& [key, child] : live.pidfds) kill_and_reap(child.pidfd, child.pid, child.group);
}

size_t children_running() {
    LiveChildren& live = live_children();
    std::lock_guard lk(live.mu);
    return live.pidfds.size();
}

asio::awaitable<Result<ExitStatus>> ChildProcess::wait() {
    if (!proc_ || pid_ <= 0) co_return AppError::io("the child process has already ended");
    auto [ec, code] = co_await proc_->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)code;
    if (ec) {
        if (ec == asio::error::operation_aborted) co_return AppError::cancelled();
        co_return AppError::io(ec);
    }
    pid_ = -1;  // reaped
    co_return ExitStatus::from_wait_status(proc_->native_exit_code());
}

asio::awaitable<Result<ChildRun>> ChildProcess::run(std::function<void(std::string_view)> on_line) {
    using namespace asio::experimental::awaitable_operators;
    ChildRun r;
    auto read_out = [this, &on_line]() -> asio::awaitable<void> {
        if (!out_) co_return;
        LineReader lines(*out_);
        while (auto line = co_await lines.next())
            if (on_line) on_line(*line);
    };
    auto read_err = [this, &r]() -> asio::awaitable<void> {
        if (!err_) co_return;
        LineReader lines(*err_);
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

}  // namespace zuv::process
