/*
 * Makes the files derived from one media asset (poster, thumbnail sheet, audio peaks, speech
 * track) by running FFmpeg. Each make function writes under the part_path name and renames the
 * result to its final path only once the work has succeeded, so a finished name never holds a
 * half-written file. The two picture steps retry once with other arguments when FFmpeg succeeds
 * but leaves nothing. The peaks step instead streams raw samples from a pipe through PeaksReduce,
 * whose push calls must be followed by finish before its levels are read.
 */
#include "media/steps.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "command/co.hpp"
#include "lib/text.hpp"
#include "media/progress.hpp"
#include "process/tools.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

namespace zuv::media {

// The error_code overload keeps a missing file or a failed removal silent, so a cleanup on an
// error path can't replace the error being returned.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

fs::path poster_path(const fs::path& root, const std::string& id) { return root / "thumbs" / (id + "_poster.jpg"); }
fs::path sprite_path(const fs::path& root, const std::string& id) { return root / "thumbs" / (id + "_sprite.jpg"); }
fs::path peaks_path(const fs::path& root, const std::string& id) { return root / "peaks" / (id + ".peaks"); }
fs::path speech_path(const fs::path& root, const std::string& id) { return root / "speech" / (id + ".wav"); }

// FFmpeg can exit successfully without writing a frame, so a step's success is judged by its file:
// regular and not empty. Any error while asking counts as not ready.
bool output_ready(const fs::path& path) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

// The rename replaces an existing target in one step. It doesn't copy, so both paths must be on
// the same file system, and on failure `from` stays where it was.
Status move_into_place(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return AppError::io(ec);
    return Status{};
}

namespace {

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Runs FFmpeg to completion for a step that only needs its output file.
asio::awaitable<Status> ffmpeg_once(const std::vector<std::string>& args) {
    ZUV_CO_ASSIGN(auto ffmpeg, process::ffmpeg_path());
    auto out = co_await process::tool_output(ffmpeg, args);
    if (!out.ok()) co_return std::move(out).error();
    co_return Status{};
}

}  // namespace

// A tenth of the way in, but at most one second: 4 s of media gives "0.400", and 10 s or more
// gives "1.000". A zero or negative duration gives "0.000", the exact text poster_make compares
// against.
std::string poster_seek_text(int64_t duration_us) {
    double t = std::min(static_cast<double>(duration_us) / 1'000'000.0 * 0.1, 1.0);
    if (!(t > 0)) t = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", t);
    return buf;
}

asio::awaitable<Result<fs::path>> poster_make(const fs::path& root, const std::string& asset_id, int64_t duration_us,
                                              const process::Input& source) {
    fs::path final_path = poster_path(root, asset_id);
    fs::path tmp = part_path(final_path);
    auto args_at = [&](const std::string& seek) {
        // One decoding thread: the frames up to the seek are few, and a thread per core costs more processor
        // time in setting up than the frames take (the same picture either way).
        std::vector<std::string> a{"-hide_banner", "-nostdin", "-y", "-v", "error", "-threads", "1", "-ss", seek};
        append(a, source.args());
        append(a, {"-frames:v", "1", "-vf", "scale=320:-2", "-q:v", "3"});
        append(a, process::kOnePictureOutput);
        a.push_back(path_text(tmp));
        return a;
    };
    // A stale temporary file must not pass for this run's output; a failed run leaves none.
    remove_quietly(tmp);
    std::string seek = poster_seek_text(duration_us);
    auto first = args_at(seek);
    Status run = co_await ffmpeg_once(first);
    // Only a run that succeeded without a picture is repeated. When the seek was already zero, the
    // second command would be identical, so it is skipped.
    if (run.ok() && !output_ready(tmp) && seek != "0.000") {
        // Media shorter than the seek (one frame, a still): FFmpeg succeeds without a frame.
        auto again = args_at("0.000");
        run = co_await ffmpeg_once(again);
    }
    if (!run.ok() || !output_ready(tmp)) {
        remove_quietly(tmp);
        // FFmpeg's own error comes first; the general message is for a run that succeeded twice,
        // or once at zero, with no picture.
        if (!run.ok()) co_return std::move(run).error();
        co_return app_error_message("FFmpeg wrote no poster frame for this file");
    }
    ZUV_CO_TRY(move_into_place(tmp, final_path));
    co_return final_path;
}

SpriteLayout sprite_layout(int64_t duration_us, uint32_t width, uint32_t height) {
    SpriteLayout l;
    double c = 128;
    if (width != 0 && height != 0) {
        // The width that fits a cell 72 high, halved before rounding and doubled after so that it
        // is even: 1920x1080 gives 2 * round(64) = 128. Extreme shapes are clamped to 40 or 160
        // and padded by sprite_filter.
        c = 2 * std::round(static_cast<double>(width) / static_cast<double>(height) * 72 * 0.5);
        c = std::clamp(c, 40.0, 160.0);
    }
    double d = std::max(static_cast<double>(duration_us) / 1'000'000.0, 0.1);
    // One cell a second up to five minutes, then wider spacing to stay near 300 cells: 600 s gives
    // 2000 ms and 300 cells. Rounding to whole milliseconds can add one: 300.1 s still gives 1000
    // ms, hence 301 cells.
    double interval = std::round(std::max(d / 300, 1.0) * 1000);
    l.interval_ms = static_cast<uint32_t>(std::min(interval, 4294967295.0));
    double count = std::ceil(d * 1000 / interval);
    l.count = static_cast<uint32_t>(std::clamp(count, 1.0, 4294967295.0));
    l.cols = std::min<uint32_t>(l.count, 10);
    // Rounded up, so 23 cells in 10 columns take 3 rows. The count is at least 1, which keeps the
    // divisor from being zero.
    l.rows = (l.count + l.cols - 1) / l.cols;
    l.cell_w = static_cast<uint32_t>(c);
    l.cell_h = 72;
    return l;
}

// Samples one frame per interval, fits it into the cell with black bars, and tiles the cells into
// a single picture, which is why sprite_make asks for one output frame.
std::string sprite_filter(const SpriteLayout& l, bool pass_at_end) {
    std::string w = std::to_string(l.cell_w), h = std::to_string(l.cell_h);
    return "fps=1000/" + std::to_string(l.interval_ms) + (pass_at_end ? ":eof_action=pass" : "") + ",scale=" + w + ":" +
           h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" + h +
           ":(ow-iw)/2:(oh-ih)/2:color=black,tile=" + std::to_string(l.cols) + "x" + std::to_string(l.rows);
}

asio::awaitable<Result<fs::path>> sprite_make(const fs::path& root, const std::string& asset_id,
                                              const SpriteLayout& layout, const process::Input& media) {
    fs::path final_path = sprite_path(root, asset_id);
    fs::path tmp = part_path(final_path);
    auto args_with = [&](bool pass) {
        std::vector<std::string> a{"-hide_banner", "-nostdin", "-y", "-v", "error"};
        append(a, media.args());
        append(a, {"-an", "-vf", sprite_filter(layout, pass), "-frames:v", "1", "-q:v", "4"});
        append(a, process::kOnePictureOutput);
        a.push_back(path_text(tmp));
        return a;
    };
    remove_quietly(tmp);
    auto plain = args_with(false);
    Status run = co_await ffmpeg_once(plain);
    if (run.ok() && !output_ready(tmp)) {
        // Shorter than one interval: the frame-rate filter drops the only frames unless told to pass them.
        auto passing = args_with(true);
        run = co_await ffmpeg_once(passing);
    }
    if (!run.ok() || !output_ready(tmp)) {
        remove_quietly(tmp);
        if (!run.ok()) co_return std::move(run).error();
        co_return app_error_message("FFmpeg wrote no thumbnail sheet for this file");
    }
    ZUV_CO_TRY(move_into_place(tmp, final_path));
    co_return final_path;
}

uint8_t PeaksReduce::level(uint32_t peak) {
    // The square root lifts quiet sound: a peak of 8192, a quarter of full scale, becomes 128
    // rather than 64. The cap at 32767 is needed because push can deliver 32768.
    float v = std::sqrt(static_cast<float>(std::min<uint32_t>(peak, 32767)) / 32767.0f) * 255.0f;
    float r = std::round(v);
    return static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

void PeaksReduce::push(int16_t s) {
    // Widened before negating, since -32768 has no positive counterpart in 16 bits.
    uint32_t m = s < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(s)) : static_cast<uint32_t>(s);
    peak_ = std::max(peak_, m);
    // At the 8000 samples a second that peaks_make requests, 80 samples are 10 ms, so a second of
    // sound gives 100 levels.
    if (++count_ == 80) {
        levels_.push_back(level(peak_));
        peak_ = 0;
        count_ = 0;
    }
}

// Turns a last, incomplete group into a level of its own: 1000 samples give 12 full groups and a
// thirteenth from the remaining 40. With no samples left over it adds nothing.
void PeaksReduce::finish() {
    if (count_ > 0) levels_.push_back(level(peak_));
    peak_ = 0;
    count_ = 0;
}

asio::awaitable<Result<fs::path>> peaks_make(const fs::path& root, const std::string& asset_id,
                                             const process::Input& media, const state::JobHandle& handle_in) {
    state::JobHandle handle = handle_in;
    fs::path final_path = peaks_path(root, asset_id);
    ZUV_CO_ASSIGN(auto ffmpeg, process::ffmpeg_path());
    process::Command cmd = process::tool_command(ffmpeg);
    cmd.add("-hide_banner", "-nostdin", "-v", "error");
    for (auto& a : media.args()) cmd.arg(a);
    // Headerless 16-bit little-endian mono, the layout the byte pairing below relies on. A change
    // of rate here also changes how much time a level covers.
    cmd.add("-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-c:a", "pcm_s16le", "pipe:1");
    cmd.out = process::Stdio::Pipe;
    cmd.err = process::Stdio::Null;
    auto ex = co_await asio::this_coro::executor;
    ZUV_CO_ASSIGN(process::ChildProcess child, process::ChildProcess::start(ex, cmd));

    PeaksReduce reduce;
    auto decode = [&]() -> asio::awaitable<Status> {
        std::vector<uint8_t> buf(64 * 1024);
        // A pipe read may end in the middle of a sample. After a read of 5 bytes, the fifth waits
        // here and is joined with the first byte of the next read.
        std::optional<uint8_t> odd;
        for (;;) {
            auto [ec, n] =
                co_await child.out()->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::eof) break;
            if (ec) co_return AppError::io(ec);
            size_t i = 0;
            if (odd && n > 0) {
                reduce.push(static_cast<int16_t>(static_cast<uint16_t>(*odd) | (static_cast<uint16_t>(buf[0]) << 8)));
                odd.reset();
                i = 1;
            }
            for (; i + 1 < n; i += 2)
                reduce.push(
                    static_cast<int16_t>(static_cast<uint16_t>(buf[i]) | (static_cast<uint16_t>(buf[i + 1]) << 8)));
            if (i < n) odd = buf[i];
        }
        reduce.finish();
        co_return Status{};
    };
    // The result's index follows the operand order: 1 means the job's handle finished first, so
    // the child is killed and the levels gathered so far are dropped.
    auto raced = co_await (decode() || handle.wait());
    if (raced.index() == 1) {
        child.kill();
        co_return AppError::cancelled();
    }
    ZUV_CO_TRY(std::get<0>(raced));
    // The end of the pipe doesn't tell whether decoding succeeded. The exit status is checked
    // before anything is written, so the levels of a failed run are never stored.
    auto exit = co_await child.wait();
    if (!exit.ok()) co_return std::move(exit).error();
    if (!exit->success()) co_return app_error_message("Couldn't read the audio");

    ZUV_CO_TRY(peaks_write(final_path, reduce.levels()));
    co_return final_path;
}

Status peaks_write(const fs::path& final_path, const std::vector<uint8_t>& levels) {
    fs::path tmp = part_path(final_path);
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (f) f.write(reinterpret_cast<const char*>(levels.data()), static_cast<std::streamsize>(levels.size()));
        // Writes are buffered, so a full disk may only show at the flush. The enclosing block then
        // closes the file before it is renamed.
        if (f) f.flush();
        if (!f) {
            remove_quietly(tmp);
            return AppError::io("could not write " + tmp.string());
        }
    }
    return move_into_place(tmp, final_path);
}

asio::awaitable<Result<fs::path>> speech_make(const fs::path& root, const std::string& asset_id,
                                              const process::Input& media, int64_t duration_us,
                                              const state::JobHandle& handle) {
    fs::path final_path = speech_path(root, asset_id);
    fs::path tmp = part_path(final_path);
    std::vector<std::string> args = media.args();
    append(args, {"-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", path_text(tmp)});
    // An empty callback: this step reports no progress of its own, while the handle still goes to
    // the runner.
    ProgressFn none;
    Status run = co_await ffmpeg_run_with_progress(args, duration_us, handle, none);
    if (!run.ok()) {
        remove_quietly(tmp);
        co_return std::move(run).error();
    }
    // There is no output_ready check here; a track that was never written shows up as a failed
    // rename.
    if (auto moved = move_into_place(tmp, final_path); !moved.ok()) {
        remove_quietly(tmp);
        co_return std::move(moved).error();
    }
    co_return final_path;
}

}  // namespace zuv::media
