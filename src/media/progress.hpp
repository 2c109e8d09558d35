// The one FFmpeg run with machine-readable progress, shared by asset preparation and export.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "command/call.hpp"
#include "lib/result.hpp"
#include "state/state.hpp"

namespace zuv::media {

// The value of an "out_time_us=" line: the rest trimmed, an optional sign and digits only, in 64 bits.
// Any other line, or a value that is not such a number, gives nothing.
std::optional<int64_t> out_time_parse(std::string_view line);

// The value of a "frame=" line (the frames encoded so far), read as out_time_parse reads its value; nothing
// for a negative count.
std::optional<int64_t> frame_count_parse(std::string_view line);

// value ÷ duration clamped to 0..1; nothing when the duration is 0 or less.
std::optional<double> progress_fraction(int64_t out_time_us, int64_t duration_us);

using ProgressFn = std::function<void(double)>;

// Arguments are taken by reference (g++ 12 destroys by-value parameters of some coroutines twice); the
// caller's objects outlive the awaited call.
// Runs FFmpeg with "-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats" and then `args`,
// standard input empty. Every "out_time_us=" line gives on_progress(fraction) (none while duration_us <= 0).
// Whichever comes first of the run's end and the job's signal wins: on the signal FFmpeg is killed and
// reaped and the run fails with "Cancelled". A non-zero exit fails with the last 4 non-empty lines of its
// standard error. Sends nothing itself at the end; callers that want a final 1.0 send it.
boost::asio::awaitable<Status> ffmpeg_run_with_progress(const std::vector<std::string>& args, int64_t duration_us,
                                                        const state::JobHandle& handle, const ProgressFn& on_progress);

// Writes a bare fraction on a channel (the export's progress message). False when the page has gone.
bool progress_send(const command::Channel& channel, double fraction);

}  // namespace zuv::media
