// Child processes: how every external program is started, read and ended.
//
// A child is started the way posix_spawn starts one (a clone sharing the memory until exec, no fork of the
// multi-threaded backend) and held by a Boost.Process v2 `process` (pidfd-based): standard input is
// /dev/null, every descriptor other than 0, 1 and 2 (and 3 when a second input is asked for) is closed in the child,
// SIGPIPE is back to its default (the backend ignores it), the signal mask is empty, and the child gets SIGKILL when
// the thread that started it ends (PR_SET_PDEATHSIG), so a backend that crashes leaves no child behind. posix_spawn
// itself cannot ask for that signal: the few steps between the clone and the exec are ours (child_entry), system calls
// only. Dropping a `ChildProcess` whose child still runs kills it (SIGKILL) and reaps it at once, so a cancelled job
// leaves no process and no zombie behind.
//
// The usual shape of a long run (what `ffmpeg_run_with_progress` builds on):
//
//     ZUV_ASSIGN(ChildProcess child, ChildProcess::start(ex, cmd));   // cmd.out = cmd.err = Stdio::Pipe
//     auto r = co_await (child.run([&](std::string_view line) { ... }) || handle.wait());
//     if (r.index() == 1) co_return AppError::cancelled();   // child dropped: killed and reaped
//     ChildRun& run = std::get<0>(r);  // exit status and the stderr tail
#pragma once

#include <sys/types.h>

#include <system_error>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/readable_pipe.hpp>

#include "lib/result.hpp"

#include "lib/text.hpp"

namespace boost::process::v2 {
template <class Executor>
struct basic_process;
}

namespace zuv::process {

using zuv::utf8_lossy;

// How a child's standard output or standard error is connected.
enum class Stdio { Null, Pipe, Inherit };

// A process builder: the program, its arguments and its standard streams. No shell is involved.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    Stdio in = Stdio::Null;  // Null or Pipe (taken with ChildProcess::take_input); never the backend's own
    // A second input pipe, which the child reads at descriptor 3 (FFmpeg's "pipe:3"), taken with
    // ChildProcess::take_second_input: for a program that reads two streams at once.
    bool second_input = false;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    std::optional<std::filesystem::path> cwd;
    // Variables set (or replaced) in the child's environment, which is otherwise the backend's own.
    std::vector<std::pair<std::string, std::string>> env;
    // The child leads a process group of its own, and ending it ends the whole group: for a program that
    // starts programs of its own (the speech engine). Not for one that hands over to the user's programs
    // (the browser opener), which must outlive it.
    bool group = false;

    Command& arg(std::string a) {
        args.push_back(std::move(a));
        return *this;
    }
    template <class... A>
    Command& add(A&&... a) {
        (args.push_back(std::string(std::forward<A>(a))), ...);
        return *this;
    }
};

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
    int code = -1;   // exit code when it exited
    int signal = 0;  // the signal's number when one ended it
    bool success() const { return signal == 0 && code == 0; }
    // "exit code 3" or "killed by signal 9 (Killed)"
    std::string describe() const;
    static ExitStatus from_wait_status(int status);
};

// Reads a pipe line by line through an 8192-byte buffer: a line ends at "\n", a "\r" just before it goes
// too, invalid UTF-8 becomes U+FFFD. The last line is given even without a final "\n". With `max_line`, a
// longer line is cut to its first `max_line` bytes (at a character's start) and the rest of it is read and
// dropped as it comes, so a line without an end never grows in memory.
class LineReader {
public:
    explicit LineReader(boost::asio::readable_pipe& pipe, size_t max_line = 0) : pipe_(pipe), max_(max_line) {}
    // The next line, or nullopt at the end of the stream or on a read failure.
    boost::asio::awaitable<std::optional<std::string>> next();

private:
    boost::asio::readable_pipe& pipe_;
    size_t max_;
    std::string buf_;
    size_t scan_ = 0;
    bool eof_ = false;
    bool dropping_ = false;  // the line's first max_ bytes are kept; the rest is dropped up to its end
};

// Reads the pipe to its end (or to a read failure) and answers every byte.
boost::asio::awaitable<std::string> read_to_end(boost::asio::readable_pipe& pipe);

// The last `max` lines of a stream, oldest first.
class TailLines {
public:
    explicit TailLines(size_t max = 40) : max_(max) {}
    void push(std::string line);
    std::string joined() const;  // joined by "\n", no final "\n"
    size_t size() const { return lines_.size(); }

private:
    size_t max_;
    std::deque<std::string> lines_;
};

// The parent's end of a child's standard input: a blocking pipe written from one thread at a time.
class PipeWriter {
public:
    PipeWriter() = default;
    explicit PipeWriter(int fd) : fd_(fd) {}
    PipeWriter(PipeWriter&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    PipeWriter& operator=(PipeWriter&& o) noexcept;
    ~PipeWriter() { close(); }

    bool is_open() const { return fd_ >= 0; }
    // Writes every byte, repeating partial writes. A reader that has gone answers "Broken pipe" (SIGPIPE is
    // held back for the call, so the program never dies of it, whatever its disposition); a write that
    // takes nothing answers write_zero_error().
    std::error_code write_all(const uint8_t* data, size_t size);
    // The reader sees the end of the stream.
    void close();
    // The descriptor, no longer this object's to close.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// The parent's end of a child's standard input written from a coroutine: the pipe is non-blocking and a
// full one is waited on by the event loop, so no thread is held while the child is slow to read. SIGPIPE is
// held back as in PipeWriter.
class PipeFeeder {
public:
    PipeFeeder(boost::asio::any_io_executor ex, PipeWriter writer);
    // Writes every byte, waiting while the pipe is full. A reader that has gone answers "Broken pipe".
    boost::asio::awaitable<std::error_code> write_all(const uint8_t* data, size_t size);
    // Moves what the pipe `from` holds into this one without copying it through this process (splice(2)),
    // waiting while this pipe is full, until `from` is empty (`ended` once its writer has gone and nothing
    // is left). A reader that has gone answers "Broken pipe".
    boost::asio::awaitable<std::error_code> splice_from(int from, bool& ended);
    // The reader sees the end of the stream.
    void close();

private:
    boost::asio::posix::stream_descriptor pipe_;
};

// The error of a write that took no bytes.
std::error_code write_zero_error();

// What `ChildProcess::run` answers.
struct ChildRun {
    ExitStatus status;
    std::string stderr_tail;  // the last 40 lines of standard error ("" when it was not piped)
};

class ChildProcess {
public:
    // Starts the command on the executor (which the child's exit and its pipes are waited on).
    // A child that cannot be started is an Io error ("file error: " and the system's text).
    static Result<ChildProcess> start(boost::asio::any_io_executor ex, const Command& cmd);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();  // kills and reaps a child that still runs (with its group, for a group's leader)

    pid_t pid() const { return pid_; }
    // The parent's ends of the pipes asked for (null otherwise). They stay owned by this object.
    boost::asio::readable_pipe* out() { return out_.get(); }
    boost::asio::readable_pipe* err() { return err_.get(); }
    // Standard input's writer when it was asked for as a pipe (once; later calls answer a closed writer).
    PipeWriter take_input() { return std::move(in_); }
    // The second input's writer when it was asked for (once, as take_input).
    PipeWriter take_second_input() { return std::move(in3_); }
    // Standard output's reader when it was asked for as a pipe (once; null afterwards): `run` then reads
    // standard error alone, and the caller reads standard output to its end.
    std::unique_ptr<boost::asio::readable_pipe> take_output() { return std::move(out_); }

    // Waits for the child to exit (cancellable: a lost race leaves the child running until it is dropped).
    boost::asio::awaitable<Result<ExitStatus>> wait();

    // Reads standard output line by line into `on_line` (when piped) while collecting the tail of standard
    // error (when piped), both to their end, then waits for the exit.
    boost::asio::awaitable<Result<ChildRun>> run(std::function<void(std::string_view)> on_line = {});

    // Kills the child (SIGKILL; a group's leader with its whole group) and reaps it now; nothing when it has
    // already ended.
    void kill();
    // Sends SIGKILL through the pidfd without reaping, so a `wait` in progress on another thread sees the
    // exit. Nothing when the child has already been reaped.
    void signal_kill();

private:
    ChildProcess() = default;
    using Process = boost::process::v2::basic_process<boost::asio::any_io_executor>;
    std::unique_ptr<Process> proc_;
    pid_t pid_ = -1;         // -1 once reaped
    int pidfd_ = -1;         // owned by proc_
    uint64_t live_key_ = 0;  // its entry in the list of running children; 0: none
    bool group_ = false;     // it leads a process group of its own
    std::unique_ptr<boost::asio::readable_pipe> out_;
    std::unique_ptr<boost::asio::readable_pipe> err_;
    PipeWriter in_;
    PipeWriter in3_;
};

inline constexpr const char* kClosing = "Zuv is closing";

// Kills (SIGKILL) and reaps every child that runs, and refuses every later start with kClosing: the last
// step before the backend quits or restarts. Their ChildProcess objects then find them ended.
void children_end_all();
// How many children are started and not yet dropped.
size_t children_running();

}  // namespace zuv::process
