/*
 * Finds the external media tools, runs one to its end, and turns what it printed into a result or
 * a short error text. A lookup tries the running executable's own directory before PATH, so a copy
 * shipped beside the backend wins over an installed one. tool_output starts the program with both
 * outputs piped, drains them together, then waits for the exit; on a failing exit, standard error
 * is reduced to a few telling lines. Nothing is cached, so every lookup asks the file system
 * again.
 */
#include "process/tools.hpp"

#include "lib/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace zuv::process {

namespace {

bool executable_file(const fs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return false;
    // stat follows symbolic links, so a link to a program passes. Directories must be refused
    // here, because X_OK on a directory only means that it may be searched.
    if (!S_ISREG(st.st_mode)) return false;
    return ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    // If the binary was replaced while running, Linux appends " (deleted)" to this link's target;
    // the parent directory still comes out right.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::optional<fs::path> tool_path_in(std::string_view name, const std::optional<fs::path>& exe_dir,
                                     const char* path_env) {
    if (name.empty()) return std::nullopt;
    if (exe_dir && !exe_dir->empty()) {
        fs::path p = *exe_dir / std::string(name);
        if (executable_file(p)) return p;
    }
    if (!path_env) return std::nullopt;
    std::string_view rest(path_env);
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // Empty and relative entries mean the current directory or something below it, so they are
        // skipped: "/usr/bin::bin:/opt/x" tries just /usr/bin and /opt/x.
        if (!dir.empty() && dir.front() == '/') {
            fs::path p = fs::path(std::string(dir)) / std::string(name);
            if (executable_file(p)) return p;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<fs::path> tool_path(std::string_view name) {
    return tool_path_in(name, executable_dir(), std::getenv("PATH"));
}

Result<fs::path> ffmpeg_path() {
    if (auto p = tool_path("ffmpeg")) return *p;
    return app_error_message(std::string("Zuv's media engine is missing. Reinstall Zuv, or install FFmpeg with: ") +
                             kInstallHint);
}

Result<fs::path> ffprobe_path() {
    if (auto p = tool_path("ffprobe")) return *p;
    return app_error_message(std::string("Zuv's media probe is missing. Reinstall Zuv, or install FFmpeg with: ") +
                             kInstallHint);
}

Command tool_command(const fs::path& program) {
    Command c;
    c.program = program;
    return c;
}

// Blank lines are dropped, so a caller that counts lines from the end counts lines with text.
std::vector<std::string> stderr_last_lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        line = trim_white_space(line);
        if (!line.empty()) out.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

namespace {

// Lines that name why a tool failed in the system's own words; FFmpeg prints them early and ends with
// generic lines ("Conversion failed!") that say nothing of the cause.
bool names_cause(std::string_view line) {
    static constexpr std::string_view causes[] = {"No space left on device", "Permission denied",
                                                  "No such file or directory", "Read-only file system",
                                                  "Disk quota exceeded"};
    for (auto c : causes)
        if (line.find(c) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string tool_failure_message(std::string_view text, size_t n) {
    auto lines = stderr_last_lines(text);
    if (lines.empty() || n == 0) return "the tool failed without an error message";
    size_t from = lines.size() > n ? lines.size() - n : 0;
    // The last line naming a cause, when the last n lines do not hold one, leads the n lines instead of the
    // earliest of them.
    std::optional<size_t> cause;
    // The search runs backwards from the line before the tail, so the latest cause wins. When the
    // tail covers all lines, from is 0 and the loop does not run.
    if (std::none_of(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), names_cause))
        for (size_t i = from; i > 0 && !cause; --i)
            if (names_cause(lines[i - 1])) cause = i - 1;
    std::string out;
    if (cause) {
        out = lines[*cause];
        ++from;
    }
    for (size_t i = from; i < lines.size(); ++i) {
        if (!out.empty()) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string tool_failure_text(const ExitStatus&, std::string_view stderr_text, size_t n) {
    return tool_failure_message(stderr_text, n);
}

// Reads to the end although few lines are kept: a child blocks on writing once its pipe is full.
asio::awaitable<std::string> stderr_tail_collect(asio::readable_pipe& pipe) {
    LineReader lines(pipe);
    TailLines tail(40);
    while (auto line = co_await lines.next()) tail.push(std::move(*line));
    co_return tail.joined();
}

asio::awaitable<Result<std::string>> tool_output(const fs::path& program, std::vector<std::string> args) {
    using namespace asio::experimental::awaitable_operators;
    Command cmd = tool_command(program);
    cmd.args = std::move(args);
    cmd.out = Stdio::Pipe;
    cmd.err = Stdio::Pipe;
    auto ex = co_await asio::this_coro::executor;
    auto started = ChildProcess::start(ex, cmd);
    if (!started.ok()) co_return std::move(started).error();
    ChildProcess child = std::move(started).value();
    // Both pipes are read at once, and before the wait. Read one after the other, a child filling
    // the second pipe would block, never close the first, and neither side would move on.
    auto both = co_await (read_to_end(*child.out()) && read_to_end(*child.err()));
    auto status = co_await child.wait();
    if (!status.ok()) co_return std::move(status).error();
    std::string& out = std::get<0>(both);
    std::string& err = std::get<1>(both);
    // A failing exit discards standard output, even when some was produced.
    if (!status->success()) co_return app_error_message(tool_failure_text(*status, utf8_lossy(err), 4));
    co_return std::move(out);
}

nlohmann::ordered_json to_json(const ToolsInfo& info) {
    nlohmann::ordered_json j;
    auto put = [&](const char* k, const std::optional<std::string>& v) {
        // An absent value is written as null, so the three keys are present in every answer.
        if (v)
            j[k] = *v;
        else
            j[k] = nullptr;
    };
    put("ffmpeg", info.ffmpeg);
    put("ffprobe", info.ffprobe);
    put("version", info.version);
    return j;
}

asio::awaitable<ToolsInfo> tools_info() {
    ToolsInfo info;
    auto ffmpeg = tool_path("ffmpeg");
    auto ffprobe = tool_path("ffprobe");
    // The JSON library throws on invalid UTF-8 when serializing, and a Linux path may hold any
    // bytes.
    if (ffmpeg) info.ffmpeg = utf8_lossy(ffmpeg->string());
    if (ffprobe) info.ffprobe = utf8_lossy(ffprobe->string());
    if (ffmpeg) {
        std::vector<std::string> args{"-hide_banner", "-version"};
        auto out = co_await tool_output(*ffmpeg, std::move(args));
        // A tool that is found but fails to run keeps its path in the answer; just the version
        // stays unset.
        if (out.ok() && !out->empty()) {
            std::string text = utf8_lossy(*out);
            std::string first = text.substr(0, text.find('\n'));
            if (!first.empty() && first.back() == '\r') first.pop_back();
            info.version = first;
        }
    }
    co_return info;
}

}  // namespace zuv::process
