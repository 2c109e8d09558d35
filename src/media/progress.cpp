/*
 * Runs FFmpeg as a child process, turns its progress lines into fractions and lets the job's
 * signal end the run early. A line goes from the child's reader through the parser and the clamp
 * to the caller's callback. The parsers and the clamp keep no state and return nothing for input
 * they cannot use, so an unreadable line is skipped and the run goes on.
 */
#include "media/progress.hpp"

#include <charconv>
#include <cmath>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "command/co.hpp"
#include "process/tools.hpp"

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace zuv::media {

namespace {

// The value of a "<key>=" line of FFmpeg's progress: the rest trimmed, an optional sign and digits only, in
// 64 bits.
std::optional<int64_t> progress_value(std::string_view line, std::string_view key) {
    if (line.substr(0, key.size()) != key) return std::nullopt;
    std::string_view v = line.substr(key.size());
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!v.empty() && space(v.front())) v.remove_prefix(1);
    while (!v.empty() && space(v.back())) v.remove_suffix(1);
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        // The sign comes off here because from_chars rejects a leading plus. A second sign then
        // fails the digit check, so "+-5" gives nothing.
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty()) return std::nullopt;
    for (char c : v)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign so that the most negative value fits.
    std::string text = negative ? "-" + std::string(v) : std::string(v);
    int64_t out = 0;
    // Overflow is reported in ec: 9223372036854775808 gives nothing, while -9223372036854775808
    // still fits.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<int64_t> out_time_parse(std::string_view line) { return progress_value(line, "out_time_us="); }

std::optional<int64_t> frame_count_parse(std::string_view line) {
    auto v = progress_value(line, "frame=");
    if (v && *v < 0) return std::nullopt;
    return v;
}

std::optional<double> progress_fraction(int64_t out_time_us, int64_t duration_us) {
    if (duration_us <= 0) return std::nullopt;
    double f = static_cast<double>(out_time_us) / static_cast<double>(duration_us);
    // Zero and negative times both become 0. With a duration of 6000000, a time of 1500000 gives
    // 0.25 and 7000000 gives 1.
    if (!(f > 0)) return 0.0;
    return f > 1 ? 1.0 : f;
}

asio::awaitable<Status> ffmpeg_run_with_progress(const std::vector<std::string>& args, int64_t duration_us,
                                                 const state::JobHandle& handle_in, const ProgressFn& on_progress) {
    state::JobHandle handle = handle_in;
    ZUV_CO_ASSIGN(auto ffmpeg, process::ffmpeg_path());
    process::Command cmd = process::tool_command(ffmpeg);
    cmd.add("-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats");
    for (const auto& a : args) cmd.arg(a);
    cmd.out = process::Stdio::Pipe;
    cmd.err = process::Stdio::Pipe;
    auto ex = co_await asio::this_coro::executor;
    ZUV_CO_ASSIGN(process::ChildProcess child, process::ChildProcess::start(ex, cmd));
    // The captures are references into this coroutine's frame, which stays alive while the run is
    // awaited. An empty on_progress is allowed and sends nothing.
    auto on_line = [&](std::string_view line) {
        auto v = out_time_parse(line);
        if (!v || !on_progress) return;
        if (auto f = progress_fraction(*v, duration_us)) on_progress(*f);
    };
    // The first side to finish cancels the other. Index 0 holds the run's result, index 1 means
    // that the job's signal came first.
    auto raced = co_await (child.run(on_line) || handle.wait());
    if (raced.index() == 1) {
        child.kill();
        co_return AppError::cancelled();
    }
    auto& run = std::get<0>(raced);
    // A run that failed as such passes its own error on; only a completed run has an exit status
    // to check.
    if (!run.ok()) co_return std::move(run).error();
    if (!run->status.success())
        co_return app_error_message(process::tool_failure_text(run->status, run->stderr_tail, 4));
    co_return Status{};
}

bool progress_send(const command::Channel& channel, double fraction) {
    // JSON has no NaN or infinity, so such a value goes out as null.
    nlohmann::json v = std::isfinite(fraction) ? nlohmann::json(fraction) : nlohmann::json(nullptr);
    return channel.send(v);
}

}  // namespace zuv::media
