// The FFmpeg runs of the analyses: decode into the null output and hand back the filter log.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/result.hpp"
#include "process/input.hpp"

namespace zuv::analysis {

// Runs FFmpeg with exactly these arguments (after the program) and answers its standard error as text,
// invalid UTF-8 replaced. Standard output is discarded. A non-zero exit fails with the last four non-empty
// lines of standard error; FFmpeg missing fails with the tool lookup's message; a failed start is an Io
// error. The job's cancellation is not watched: the run goes to its end.
boost::asio::awaitable<Result<std::string>> ffmpeg_log_run(std::vector<std::string> args);

// "-hide_banner", "-nostdin", "-nostats", input.args()…, option, filter, "-f", "null", "-".
std::vector<std::string> analysis_args(const process::Input& input, const std::string& option,
                                       const std::string& filter);

boost::asio::awaitable<Result<std::string>> analysis_run(const process::Input& input, const std::string& option,
                                                         const std::string& filter);

}  // namespace zuv::analysis
