/*
 * Decides which FFmpeg readers may open a user's file and builds the options that hold FFmpeg to
 * them. input_formats filters a tool's own listing through formats_allowed and remembers the
 * answer per tool path, under a mutex, for the life of the process. input_limits turns such a
 * list, or the one reader a probe found, into options, which Input::args puts ahead of the file.
 * When a run fails on these limits, format_refused_in finds the reader's name in the log and
 * format_refusal words the message.
 */
#include "process/input.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "command/co.hpp"
#include "lib/text.hpp"
#include "process/tools.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace zuv::process {

namespace {

constexpr std::string_view kRefused[] = {
    "hls", "dash", "concat", "imf", "sdp", "rtp", "rtsp", "sap", "lavfi", "webm_dash_manifest", "vobsub"};

bool refused_name(std::string_view name) {
    return std::find(std::begin(kRefused), std::end(kRefused), name) != std::end(kRefused);
}

}  // namespace

// One refused name among the comma-separated ones refuses the whole; names are compared in full,
// so "mov,mp4" is tested as "mov" and then "mp4".
bool format_refused(std::string_view format_name) {
    size_t start = 0;
    while (start <= format_name.size()) {
        size_t comma = format_name.find(',', start);
        std::string_view part = format_name.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (refused_name(part)) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

AppError format_refusal(std::string_view name) {
    // The name is FFmpeg's own for one of its readers, never the file's text.
    return app_error_message("That file type isn't supported: " + std::string(name));
}

std::optional<std::string> format_refused_in(std::string_view log) {
    constexpr std::string_view kNotAllowed = "] Format not on whitelist";
    size_t at = log.find(kNotAllowed);
    if (at == std::string_view::npos) return std::nullopt;
    // Searching backwards from the match finds the bracket of that same message, not one of an
    // earlier log line.
    size_t open = log.rfind('[', at);
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view context = log.substr(open + 1, at - open - 1);  // "hls @ 0x5609984dacc0"
    size_t space = context.find(" @ ");
    // Without a name before " @ " there is no answer, and probe_file then returns the run's own
    // error.
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    return std::string(context.substr(0, space));
}

std::string formats_allowed(std::string_view listing) {
    // " D  mov,mp4,m4a,3gp,3g2,mj2 QuickTime / MOV": a flags column with "D", the names, the description.
    // The first name is enough: FFmpeg matches a reader when any of its names is in the list.
    std::string out;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        std::string_view line = listing.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? listing.size() : end + 1;
        size_t f = line.find_first_not_of(' ');
        // Entries are indented; a line starting in the first column is a heading and is skipped.
        if (f == std::string_view::npos || f == 0) continue;
        size_t flags_end = line.find(' ', f);
        if (flags_end == std::string_view::npos) continue;
        std::string_view flags = line.substr(f, flags_end - f);
        if (flags.size() > 3 || flags.find('D') == std::string_view::npos) continue;
        size_t n = line.find_first_not_of(' ', flags_end);
        if (n == std::string_view::npos) continue;
        size_t n_end = line.find(' ', n);
        std::string_view names = line.substr(n, n_end == std::string_view::npos ? n_end : n_end - n);
        if (names == "=" || format_refused(names)) continue;  // "D. = Demuxing supported"
        // The refusal above looked at all the names, though only the first is kept: "mov,mp4,m4a"
        // adds "mov".
        std::string_view first = names.substr(0, names.find(','));
        if (!out.empty()) out += ',';
        out += first;
    }
    return out;
}

asio::awaitable<Result<std::string>> input_formats(const fs::path& tool) {
    static std::mutex mu;
    static std::map<fs::path, std::string> known;
    {
        // The lock ends with this block, before the co_await below: a std::mutex must not stay
        // held while the coroutine is suspended.
        std::lock_guard lk(mu);
        if (auto it = known.find(tool); it != known.end()) co_return it->second;
    }
    // Two first calls may both read the listing; they find the same.
    std::vector<std::string> args{"-hide_banner", "-demuxers"};
    ZUV_CO_ASSIGN(std::string listing, co_await tool_output(tool, std::move(args)));
    std::string allowed = formats_allowed(listing);
    // Failures and empty lists are not remembered, so the next call asks the tool again.
    if (allowed.empty()) co_return app_error_message("FFmpeg lists no file readers: " + path_text(tool));
    std::lock_guard lk(mu);
    // If another call stored its list meanwhile, emplace keeps that one and it is returned.
    co_return known.emplace(tool, std::move(allowed)).first->second;
}

std::vector<std::string> input_limits(std::string_view formats) {
    return {"-protocol_whitelist", "file", "-format_whitelist", std::string(formats)};
}

std::vector<std::string> Input::args() const {
    std::vector<std::string> a = input_limits(formats);
    // For a still, the constructor has set `formats` to "image2", so the allowed list and the
    // forced reader agree. FFmpeg applies input options to the next "-i", so these must come
    // before it.
    if (still_image) a.insert(a.end(), {"-f", "image2", "-pattern_type", "none"});
    a.push_back("-i");
    a.push_back(path_text(path));
    return a;
}

bool pattern_like(const std::filesystem::path& path) { return path.native().find('%') != std::string::npos; }

}  // namespace zuv::process
