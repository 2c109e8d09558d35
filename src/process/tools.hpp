// External tools: finding FFmpeg, ffprobe and other programs, running them to completion, keeping the
// tail of a long run's standard error and turning it into the message the user sees.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <nlohmann/json.hpp>

#include "lib/result.hpp"
#include "process/process.hpp"

namespace zuv::process {

// The file `name` beside the running executable when it is an executable regular file there; else the
// first absolute folder of PATH holding an executable regular file of that name; else nothing. Relative
// PATH entries (and the empty entry, which means the working folder) are passed over. Searched anew on
// every call.
std::optional<std::filesystem::path> tool_path(std::string_view name);
// The same search with the executable's folder and the PATH given (nullopt / null: not known, not set).
std::optional<std::filesystem::path> tool_path_in(std::string_view name,
                                                  const std::optional<std::filesystem::path>& exe_dir,
                                                  const char* path_env);
// The folder of the running executable (from /proc/self/exe).
std::optional<std::filesystem::path> executable_dir();

inline constexpr const char* kInstallHint = "sudo apt install ffmpeg";
// tool_path("ffmpeg"), or the Message "Zuv's media engine is missing. Reinstall Zuv, or install FFmpeg
// with: sudo apt install ffmpeg".
Result<std::filesystem::path> ffmpeg_path();
// tool_path("ffprobe"), or "Zuv's media probe is missing. Reinstall Zuv, or install FFmpeg with: sudo apt
// install ffmpeg".
Result<std::filesystem::path> ffprobe_path();

// A builder for the program with the tool process settings (stdin /dev/null, descriptors closed, SIGPIPE
// default, killed when dropped) and no arguments yet; the caller adds arguments and standard streams.
Command tool_command(const std::filesystem::path& program);

// Runs the program to completion, reading standard output and standard error in full at once. Exit 0:
// the standard-output bytes. Cannot start: Io error. A non-zero exit or a death by a signal: a Message
// with tool_failure_message(stderr, 4). Racing it against a JobHandle kills the child when it loses.
boost::asio::awaitable<Result<std::string>> tool_output(const std::filesystem::path& program,
                                                        std::vector<std::string> args);

// Reads the pipe to its end (a read failure ends it too; invalid UTF-8 is replaced, never a stop) and
// answers the last 40 lines joined by "\n". Run it beside the job that reads standard output, e.g.
// `co_await (read_progress() && stderr_tail_collect(*child.err()))`, or use ChildProcess::run.
boost::asio::awaitable<std::string> stderr_tail_collect(boost::asio::readable_pipe& pipe);

// The text split at "\n" (a "\r" before it removed; a lone "\r" is no line end), each line trimmed of Unicode
// white space at both ends, empty lines dropped.
std::vector<std::string> stderr_last_lines(std::string_view text);
// The last n of stderr_last_lines(text) joined by "\n"; "the tool failed without an error message" when
// there are none.
std::string tool_failure_message(std::string_view text, size_t n);
// The message for a failed run, whether it exited non-zero or was killed by a signal:
// tool_failure_message(stderr, n).
std::string tool_failure_text(const ExitStatus& status, std::string_view stderr_text, size_t n);

struct ToolsInfo {
    std::optional<std::string> ffmpeg;
    std::optional<std::string> ffprobe;
    std::optional<std::string> version;
};
nlohmann::ordered_json to_json(const ToolsInfo& info);

// Where FFmpeg and ffprobe are, and FFmpeg's first version line. Never fails.
boost::asio::awaitable<ToolsInfo> tools_info();

}  // namespace zuv::process
