/*
 * Builds an FFmpeg command line around one filter, runs it as a child process and answers what it
 * wrote to standard error. analysis_run joins the two steps: analysis_args lays out the arguments,
 * and ffmpeg_log_run takes them over, reads the log and then judges the exit status.
 */
#include "analysis/run.hpp"

#include <boost/asio/this_coro.hpp>

#include "analysis/log.hpp"
#include "process/tools.hpp"

namespace zuv::analysis {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> ffmpeg_log_run(std::vector<std::string> args) {
    auto ffmpeg = process::ffmpeg_path();
    if (!ffmpeg.ok()) co_return std::move(ffmpeg).error();
    process::Command cmd = process::tool_command(*ffmpeg);
    cmd.args = std::move(args);
    cmd.out = process::Stdio::Null;
    cmd.err = process::Stdio::Pipe;
    auto ex = co_await asio::this_coro::executor;
    auto started = process::ChildProcess::start(ex, cmd);
    if (!started.ok()) co_return std::move(started).error();
    process::ChildProcess child = std::move(started).value();
    // The pipe is drained before the wait: a child blocked on a full pipe would never exit, and
    // the wait would never end.
    std::string raw = co_await process::read_to_end(*child.err());
    auto status = co_await child.wait();
    if (!status.ok()) co_return std::move(status).error();
    std::string text = process::utf8_lossy(raw);
    if (!status->success()) co_return AppError::message(process::tool_failure_text(*status, text, 4));
    co_return text;
}

std::vector<std::string> analysis_args(const process::Input& input, const std::string& option,
                                       const std::string& filter) {
    std::vector<std::string> a{"-hide_banner", "-nostdin", "-nostats"};
    auto in = input.args();
    a.insert(a.end(), in.begin(), in.end());
    // The option and filter follow the input's arguments, so FFmpeg applies them to the null
    // output.
    a.insert(a.end(), {option, filter, "-f", "null", "-"});
    return a;
}

// The parameters are references and the body starts only when awaited, so they must live until
// then.
asio::awaitable<Result<std::string>> analysis_run(const process::Input& input, const std::string& option,
                                                  const std::string& filter) {
    co_return co_await ffmpeg_log_run(analysis_args(input, option, filter));
}

}  // namespace zuv::analysis
