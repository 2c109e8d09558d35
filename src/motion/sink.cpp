#include "motion/sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "command/co.hpp"
#include "command/runtime.hpp"
#include "lib/text.hpp"
#include "process/process.hpp"
#include "process/tools.hpp"
#include "state/jobs.hpp"
#include "state/state.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace zuv::motion {

namespace {

using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// One running render: its FFmpeg, the writer of FFmpeg's standard input and its files.
struct SinkRender : state::MotionRender {
    SinkRender(uint32_t width, uint32_t height, asio::any_io_executor ex)
            : state::MotionRender(uint64_t(width) * height * 4), width(width), height(height), done(ex, 1) {}

    const uint32_t width;
    const uint32_t height;
    std::optional<process::ChildProcess> process;  // waited on by `drain` alone; killed through its pidfd
    std::mutex write_mu;                           // one frame at a time; held across a blocking write on the pool
    process::PipeWriter input;                     // under write_mu
    uint64_t frames = 0;                           // under write_mu: the frames FFmpeg took whole
    // Under write_mu: why the last frame failed, if one did (a write, or a numbered frame refused, which
    // the frames behind it would wait for in vain), and how many did.
    std::string failure;
    uint64_t failures = 0;
    // Under write_mu: the whole frame that a frame sent as a rectangle is written as, transparent but for
    // the last rectangle (`drawn`); made at the first such frame.
    std::vector<uint8_t> canvas;
    FrameRect drawn;
    fs::path final_path;
    fs::path temp_path;  // this render's own: no other render of the same name shares it
    // Written by `drain` before it sends on `done`.
    std::string stderr_tail;
    std::optional<Result<process::ExitStatus>> exit;
    Done done;  // one message once FFmpeg has exited and its standard error has ended
};

// Reads FFmpeg's standard error into its last lines for as long as FFmpeg runs, then waits for the exit.
// Holds the render alive until then, so the pipes it reads outlive the reading.
asio::awaitable<void> drain(std::shared_ptr<SinkRender> r) {
    if (r->process->err()) r->stderr_tail = co_await process::stderr_tail_collect(*r->process->err());
    r->exit.emplace(co_await r->process->wait());
    r->done.try_send(boost::system::error_code{});
}

asio::awaitable<void> exited(SinkRender& r) {
    auto [ec] = co_await r.done.async_receive(asio::as_tuple(asio::use_awaitable));
    (void)ec;
}

// Closes FFmpeg's input once no frame is being written.
asio::awaitable<void> close_input(SinkRender& r) {
    co_await command::run_blocking([&] {
        std::lock_guard lk(r.write_mu);
        r.input.close();
    });
}

// Ends a render that was removed from the map: FFmpeg is killed first (a write blocked on it then fails
// at once), then waited for; then the input is closed and the temporary file removed.
asio::awaitable<void> discard(SinkRender& r) {
    r.process->signal_kill();
    co_await exited(r);
    co_await close_input(r);
    std::error_code ec;
    fs::remove(r.temp_path, ec);
}

// Writes one frame to FFmpeg: the body whole, or a rectangle's rows laid on the render's transparent frame
// (the last rectangle cleared first) and that written whole. Under write_mu.
std::error_code write_frame(SinkRender& r, const command::Bytes& body, const std::optional<FrameRect>& rect) {
    if (!rect) return r.input.write_all(body.data(), body.size());
    const size_t row = size_t(r.width) * 4;
    if (r.canvas.empty()) r.canvas.assign(r.frame_bytes, 0);
    for (uint32_t y = 0; y < r.drawn.h; ++y)
        std::fill_n(r.canvas.data() + (r.drawn.y + y) * row + size_t(r.drawn.x) * 4, size_t(r.drawn.w) * 4, 0);
    const size_t part = size_t(rect->w) * 4;
    for (uint32_t y = 0; y < rect->h; ++y)
        std::copy_n(body.data() + y * part, part, r.canvas.data() + (rect->y + y) * row + size_t(rect->x) * 4);
    r.drawn = *rect;
    return r.input.write_all(r.canvas.data(), r.canvas.size());
}

bool fps_ok(const std::string& fps) {
    for (char c : fps)
        if (!(c >= '0' && c <= '9') && c != '/') return false;
    return true;
}

bool header_value_ok(const std::string& v) {
    for (unsigned char c : v)
        if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
    return true;
}

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

Result<fs::path> generated_dir(state::AppState& state) {
    ZUV_ASSIGN(fs::path root, state.project_root());
    fs::path dir = root / "generated";
    std::error_code ec;
    // A dangling link is never followed into being: creating the folder would make it where it points.
    if (fs::is_symlink(fs::symlink_status(dir, ec)) && !fs::exists(dir, ec)) return AppError::message(kLinkedOut);
    fs::create_directories(dir, ec);
    if (ec) return AppError::io(ec);
    // Links inside the project are fine; the folder itself, resolved, must lie in the project resolved.
    fs::path real_dir = fs::canonical(dir, ec);
    if (ec) return AppError::io(ec);
    fs::path real_root = fs::canonical(root, ec);
    if (ec) return AppError::io(ec);
    if (real_dir == real_root || !state::path_begins_with(real_dir, real_root)) return AppError::message(kLinkedOut);
    return dir;
}

Result<std::string> motion_name_check(const std::string& name) {
    if (name.empty() || name.size() > 80) return AppError::message(kBadName);
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return AppError::message(kBadName);
    }
    return name;
}

asio::awaitable<Status> motion_render_start(state::AppState& state, state::MotionJobs& jobs, const StartRequest& req) {
    if (req.width < kMinSide || req.width > kMaxSide || req.height < kMinSide || req.height > kMaxSide)
        co_return AppError::message(kBadSize);
    if (!fps_ok(req.fps)) co_return AppError::message(kBadFps);
    auto dir = co_await command::run_blocking([&] { return generated_dir(state); });
    if (!dir.ok()) co_return std::move(dir).error();
    ZUV_CO_TRY(motion_name_check(req.name));
    fs::path final_path = *dir / (req.name + ".mov");
    // This render's own temporary file: two renders of one name never write the same one.
    fs::path temp_path = unique_part_path(final_path);
    ZUV_CO_ASSIGN(fs::path ffmpeg, process::ffmpeg_path());

    process::Command cmd = process::tool_command(ffmpeg);
    cmd.add("-hide_banner", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
            std::to_string(req.width) + "x" + std::to_string(req.height), "-r", req.fps, "-i", "pipe:0", "-c:v",
            "prores_ks", "-profile:v", "4", "-pix_fmt", "yuva444p10le", "-vendor", "apl0", "-f", "mov",
            temp_path.string());
    cmd.in = process::Stdio::Pipe;
    cmd.out = process::Stdio::Null;
    cmd.err = process::Stdio::Pipe;

    auto ex = co_await asio::this_coro::executor;
    auto child = process::ChildProcess::start(ex, cmd);
    if (!child.ok()) co_return std::move(child).error();
    auto r = std::make_shared<SinkRender>(req.width, req.height, ex);
    r->process.emplace(std::move(child).value());
    r->input = r->process->take_input();
    r->final_path = std::move(final_path);
    r->temp_path = std::move(temp_path);
    asio::co_spawn(ex, drain(r), asio::detached);

    auto replaced = jobs.insert(req.job_id, r);
    if (replaced) co_await discard(static_cast<SinkRender&>(*replaced));
    co_return Status{};
}

Result<std::string> frame_job_id(bool raw, const std::string* header) {
    if (!raw) return AppError::message(kNotRaw);
    if (!header || !header_value_ok(*header)) return AppError::message(kMissingJob);
    return *header;
}

Result<std::optional<uint64_t>> frame_index(const std::string* header) {
    if (!header) return std::optional<uint64_t>{};
    const std::string& v = *header;
    if (v.empty() || v.size() > 15) return AppError::message(kBadIndex);
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return AppError::message(kBadIndex);
        n = n * 10 + uint64_t(c - '0');
    }
    return std::optional<uint64_t>{n};
}

Result<std::optional<FrameRect>> frame_rect(const std::string* header) {
    if (!header) return std::optional<FrameRect>{};
    uint32_t v[4] = {};
    size_t k = 0;
    size_t digits = 0;
    for (char c : *header) {
        if (c == ',' && digits > 0 && k < 3) {
            ++k;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 5) {
            v[k] = v[k] * 10 + uint32_t(c - '0');
            ++digits;
        } else {
            return AppError::message(kBadRect);
        }
    }
    if (k != 3 || digits == 0 || v[2] == 0 || v[3] == 0) return AppError::message(kBadRect);
    return std::optional<FrameRect>{FrameRect{v[0], v[1], v[2], v[3]}};
}

std::optional<uint64_t> motion_frame_limit(state::MotionJobs& jobs, const std::map<std::string, std::string>& headers) {
    auto it = headers.find("x-job");
    if (it == headers.end() || !header_value_ok(it->second)) return std::nullopt;
    return jobs.frame_bytes(it->second);
}

namespace {

// Marks the render failed by a frame that will never be written (`index` none: one that may be any frame
// to come), so the frames waiting behind it end with `why`.
void fail_waiting(SinkRender& r, std::optional<uint64_t> index, const std::string& why) {
    std::lock_guard lk(r.write_mu);
    if (index && *index < r.frames) return;
    r.failure = why;
    ++r.failures;
}

}  // namespace

Status motion_render_refused(state::MotionJobs& jobs, const std::string& job_id, std::optional<uint64_t> index,
                             bool index_read, const std::string& why) {
    // An unnumbered frame is waited for by none.
    if (index_read && !index) return AppError::message(why);
    if (auto found = jobs.find(job_id)) fail_waiting(static_cast<SinkRender&>(*found), index, why);
    return AppError::message(why);
}

asio::awaitable<Status> motion_render_frame(state::MotionJobs& jobs, const std::string& job_id,
                                            const command::Bytes& body, uint64_t length, std::optional<uint64_t> index,
                                            std::optional<FrameRect> rect) {
    auto found = jobs.find(job_id);
    if (!found) co_return AppError::message(kNotRunning);
    auto& r = static_cast<SinkRender&>(*found);
    // A numbered frame refused for its content is never written, so the frames numbered after it, in flight
    // already, would wait for it for good: they fail with its words instead, as after a failed write.
    auto refuse = [&](const char* why) -> Status {
        if (index) fail_waiting(r, index, why);
        return AppError::message(why);
    };
    uint64_t expected = r.frame_bytes;
    if (rect) {
        if (uint64_t(rect->x) + rect->w > r.width || uint64_t(rect->y) + rect->h > r.height) co_return refuse(kBadRect);
        expected = uint64_t(rect->w) * rect->h * 4;
    }
    if (length != expected || body.size() != expected) co_return refuse(kWrongSize);
    if (index) {
        // A frame ahead of its turn waits here, on the bridge's thread and off the blocking pool: waiting on pool
        // threads, frames that came early could hold every thread while the one they wait for needs one to be
        // written. A finish or a cancel (the input closed) ends the wait, and so does a failed frame (a write,
        // or one refused): after one no frame waits, since the frame it would wait for may never come. The poll's few
        // milliseconds are small beside a frame's write, and no wake-up can be missed.
        asio::steady_timer poll(co_await asio::this_coro::executor);
        for (;;) {
            {
                std::lock_guard lk(r.write_mu);
                if (*index < r.frames || *index >= r.frames + kFramesAhead) co_return AppError::message(kOutOfOrder);
                if (r.frames == *index || !r.input.is_open()) break;
                if (r.failures != 0) co_return AppError::message(r.failure);
            }
            poll.expires_after(std::chrono::milliseconds(2));
            co_await poll.async_wait(asio::use_awaitable);
        }
    }
    Status st = co_await command::run_blocking([&]() -> Status {
        std::lock_guard lk(r.write_mu);
        if (!r.input.is_open()) return AppError::message(kFinished);
        // The same index posted twice: the first took its turn.
        if (index && *index != r.frames) return AppError::message(kOutOfOrder);
        if (auto ec = write_frame(r, body, rect)) {
            r.failure = std::string(kStoppedTaking) + ec.message();
            ++r.failures;
            return AppError::message(r.failure);
        }
        ++r.frames;
        return Status{};
    });
    co_return st;
}

asio::awaitable<Result<fs::path>> motion_render_finish(state::MotionJobs& jobs, const std::string& job_id) {
    auto found = jobs.remove(job_id);
    if (!found) co_return AppError::message(kNotRunning);
    auto& r = static_cast<SinkRender&>(*found);
    co_await close_input(r);
    co_await exited(r);
    if (!r.exit->ok()) co_return r.exit->error();
    const process::ExitStatus& status = r.exit->value();
    if (!status.success()) {
        std::error_code ec;
        fs::remove(r.temp_path, ec);
        co_return AppError::message(std::string(kRenderFailed) + process::tool_failure_text(status, r.stderr_tail, 3));
    }
    std::error_code ec;
    // FFmpeg writes a valid file of no frames, which a later export would take for the clip.
    if (r.frames == 0) {
        fs::remove(r.temp_path, ec);
        co_return AppError::message(kNoFrames);
    }
    fs::rename(r.temp_path, r.final_path, ec);
    if (ec) co_return AppError::io(ec);
    co_return r.final_path;
}

asio::awaitable<void> motion_render_cancel(state::MotionJobs& jobs, const std::string& job_id) {
    auto found = jobs.remove(job_id);
    if (found) co_await discard(static_cast<SinkRender&>(*found));
}

Result<std::optional<fs::path>> motion_render_exists(state::AppState& state, const std::string& name) {
    ZUV_ASSIGN(fs::path dir, generated_dir(state));
    ZUV_TRY(motion_name_check(name));
    fs::path clip = dir / (name + ".mov");
    std::error_code ec;
    auto st = fs::status(clip, ec);
    if (ec || !fs::is_regular_file(st)) return std::optional<fs::path>{};
    auto size = fs::file_size(clip, ec);
    if (ec || size == 0) return std::optional<fs::path>{};
    return std::optional<fs::path>{clip};
}

Result<command::Bytes> motion_image(state::AppState& state, const std::string& path) {
    bool inside = false;
    if (auto root = state.project_root(); root.ok())
        inside = state::path_begins_with(state::resolved_or_normal(path), state::resolved_or_normal(*root));
    if (!inside && !state.known_path_contains(path)) return AppError::message(kNotInProject);

    // Opened without waiting (a pipe with no writer would hold the thread for good); the size checked is
    // that of the file read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return AppError::io(last_error());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AppError::io(last_error());
    if (S_ISDIR(st.st_mode)) return AppError::io(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return AppError::io(std::make_error_code(std::errc::invalid_argument));
    if (uint64_t(st.st_size) > kImageLimit) return AppError::message(kImageTooBig);
    command::Bytes out(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // A file that grows while it is read is still cut at the limit.
    for (;;) {
        if (got == out.size()) {
            if (out.size() > kImageLimit) return AppError::message(kImageTooBig);
            out.resize(out.size() + (1 << 16));
        }
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(last_error());
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    if (out.size() > kImageLimit) return AppError::message(kImageTooBig);
    return out;
}

}  // namespace zuv::motion
