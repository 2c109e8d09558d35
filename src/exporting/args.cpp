/*
 * Decides whether an argument list may go to FFmpeg, by allowing only what its tables name. The
 * option check walks the list as options and values, and matches each value against the form its
 * option takes. A filter graph is first parsed into filters, whose names and arguments are then
 * checked one by one. Input paths pass the option check unjudged, so a list needs the input check
 * as well. The read limits are inserted after these checks, because the insertion needs a known
 * format for each input.
 */
#include "exporting/args.hpp"

#include "lib/text.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "process/input.hpp"

namespace fs = std::filesystem;

namespace zuv::exporting {

// ---- inputs ------------------------------------------------------------------------------------------

bool in_generated_folder(state::AppState& state, const std::string& path) {
    auto root = state.project_root();
    if (!root.ok()) return false;
    fs::path candidate = state::resolved_or_normal(path);
    // Both sides are resolved the same way, so a project root that is itself reached through a
    // link still matches its own files.
    fs::path folder = state::resolved_or_normal(*root / "generated");
    return state::path_begins_with(candidate, folder);
}

Result<std::vector<std::string>> export_inputs_check(state::AppState& state, const std::vector<std::string>& args) {
    std::vector<std::string> inputs;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "-i") continue;
        if (i + 1 == args.size()) return app_error_message("Missing input after -i");
        // Stepping over the value keeps it from being read as an option: in {"-i", "-i"} the
        // second element is the input, and it is refused because it isn't absolute.
        const std::string& input = args[++i];
        // Only an absolute path names a file: anything else could be read by FFmpeg as a protocol or an
        // address ("concat:", "http:", "pipe:").
        bool ok =
            fs::path(input).is_absolute() && (in_generated_folder(state, input) | state.known_path_contains(input));
        if (!ok) return app_error_message(quoted_value(input) + " isn't part of this project");
        // A pipe, a device or a folder in a media file's place would keep FFmpeg waiting or reading for ever.
        std::error_code ec;
        // The status follows links, so a link to a pipe is judged as a pipe. A path that is
        // missing or can't be examined passes this test; only something that exists and isn't a
        // regular file is refused.
        auto st = fs::status(input, ec);
        if (!ec && fs::exists(st) && !fs::is_regular_file(st))
            return app_error_message(quoted_value(input) + " isn't a regular file, so it can't be exported");
        // A file used twice is listed twice, since the caller counts these entries against the
        // limit for the whole export.
        inputs.push_back(input);
    }
    return inputs;
}

// FFmpeg applies an input's options to the next "-i", so the limits are written just before it.
// The list is rebuilt rather than edited in place, which keeps the indexes valid while it grows.
void export_inputs_limit(std::vector<std::string>& args, const std::map<std::string, std::string>& formats) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-i" && i + 1 < args.size()) {
            // `at` throws when the path has no entry, so every input must have been probed before
            // this call.
            auto limits = process::input_limits(formats.at(args[i + 1]));
            out.insert(out.end(), limits.begin(), limits.end());
            out.push_back(args[i]);
            out.push_back(args[++i]);
        } else {
            out.push_back(args[i]);
        }
    }
    args = std::move(out);
}

// Graphs are summed, so splitting one into several gains no room. Both limits are inclusive: 6000
// inputs pass and 6001 don't.
Status export_size_check(const std::vector<std::string>& args) {
    size_t graph = 0, inputs = 0;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-filter_complex") graph += args[i + 1].size();
        if (args[i] == "-i") ++inputs;
    }
    if (graph > kGraphLimit || inputs > kInputLimit) return app_error_message("That export is too complex.");
    return Status{};
}

// ---- the option vocabulary ---------------------------------------------------------------------------

namespace {

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 12, 12.5
bool decimal(std::string_view s) {
    // Only the first dot splits, and each side needs a digit: "1.2.3", ".5" and "5." all fail.
    size_t dot = s.find('.');
    if (dot == std::string_view::npos) return digits(s);
    return digits(s.substr(0, dot)) && digits(s.substr(dot + 1));
}

// 1.000000, -0.500000
bool seconds(std::string_view s) {
    // One minus at most is taken off, so "--1" and "-" fail in `decimal`.
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return decimal(s);
}

// 30, 30000/1001, 29.97
bool rate(std::string_view s) {
    // With a slash both sides must be whole numbers: "30000/1001" passes, "29.97/1" doesn't.
    size_t slash = s.find('/');
    if (slash == std::string_view::npos) return decimal(s);
    return digits(s.substr(0, slash)) && digits(s.substr(slash + 1));
}

// 12000k, 40M, 2500k, 0
bool bitrate(std::string_view s) {
    // One unit letter is removed, in exactly this case: "40M" leaves "40", while "k" alone leaves
    // nothing and fails.
    if (!s.empty() && (s.back() == 'k' || s.back() == 'M')) s.remove_suffix(1);
    return decimal(s);
}

// The colon admits stream specifiers such as "0:v". Brackets, quotes and spaces are left out, so a
// name can't end its label early.
bool label_name(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
    });
}

// [vout]
bool label(std::string_view s) {
    // The size test refuses "[]" and makes the inner `substr` valid.
    return s.size() > 2 && s.front() == '[' && s.back() == ']' && label_name(s.substr(1, s.size() - 2));
}

// The form of an option's value. None means that the option stands alone and the next element is
// another option.
enum class Value { None, Input, Graph, Seconds, Rate, Integer, Bitrate, Label, Word };

struct Rule {
    Value value;
    std::set<std::string_view> words;  // Value::Word: the only values
};

// Built once, on the first call; the views point at string literals, which outlive it. The form
// decides how far the walk advances: an option wrongly marked None would have its value looked up
// as an option.
const std::map<std::string_view, Rule>& vocabulary() {
    static const std::map<std::string_view, Rule> rules = {
        // inputs
        {"-i", {Value::Input, {}}},
        {"-ss", {Value::Seconds, {}}},
        {"-itsoffset", {Value::Seconds, {}}},
        {"-t", {Value::Seconds, {}}},
        {"-loop", {Value::Integer, {}}},
        {"-framerate", {Value::Rate, {}}},
        {"-threads", {Value::Integer, {}}},
        // the graph and the output streams
        {"-filter_complex", {Value::Graph, {}}},
        {"-map", {Value::Label, {}}},
        {"-vn", {Value::None, {}}},
        {"-r", {Value::Rate, {}}},
        {"-pix_fmt",
         {Value::Word, {"yuv420p", "yuv420p10le", "yuv422p", "yuv422p10le", "yuv444p10le", "yuva444p10le"}}},
        {"-movflags", {Value::Word, {"+faststart"}}},
        // video codecs
        {"-c:v",
         {Value::Word,
          {"libx264", "libx265", "h264_nvenc", "h264_qsv", "h264_amf", "h264_mf", "hevc_nvenc", "hevc_qsv", "hevc_amf",
           "hevc_mf", "prores_ks", "dnxhd"}}},
        {"-profile:v",
         {Value::Word,
          {"0", "1", "2", "3", "4", "5", "high", "dnxhr_lb", "dnxhr_sq", "dnxhr_hq", "dnxhr_hqx", "dnxhr_444"}}},
        {"-vendor", {Value::Word, {"apl0"}}},
        {"-preset", {Value::Word, {"p5", "p7", "slow", "medium", "veryslow"}}},
        {"-tune", {Value::Word, {"hq"}}},
        {"-rc", {Value::Word, {"vbr", "cbr", "cqp", "vbr_peak"}}},
        {"-quality", {Value::Word, {"quality"}}},
        {"-tag:v", {Value::Word, {"hvc1"}}},
        {"-x264-params", {Value::Word, {"nal-hrd=cbr"}}},
        {"-rc-lookahead", {Value::Integer, {}}},
        {"-cq", {Value::Integer, {}}},
        {"-crf", {Value::Integer, {}}},
        {"-global_quality", {Value::Integer, {}}},
        {"-qp_i", {Value::Integer, {}}},
        {"-qp_p", {Value::Integer, {}}},
        {"-b:v", {Value::Bitrate, {}}},
        {"-maxrate", {Value::Bitrate, {}}},
        {"-minrate", {Value::Bitrate, {}}},
        {"-bufsize", {Value::Bitrate, {}}},
        // audio codecs
        {"-c:a", {Value::Word, {"aac", "libmp3lame", "pcm_s16le", "pcm_s24le", "flac"}}},
        {"-b:a", {Value::Bitrate, {}}},
        {"-ar", {Value::Integer, {}}},
        {"-ac", {Value::Integer, {}}},
        {"-sample_fmt", {Value::Word, {"s32"}}},
        {"-compression_level", {Value::Integer, {}}},
    };
    return rules;
}

// ---- the filter graph, read as FFmpeg's graph parser reads it ------------------------------------------

constexpr std::string_view kSpace = " \n\t\r";

bool is_space(char c) { return kSpace.find(c) != std::string_view::npos; }

// One token up to a character of `term` at the top level: a backslash takes the next character as it is, a
// quote runs to the next quote, leading and unquoted trailing white space go. An unterminated quote (which
// FFmpeg would read to the end) is refused.
std::optional<std::string> token(std::string_view& s, std::string_view term) {
    // For " a\,b ,x" with the term ",", the leading space goes, the escaped comma is kept, the
    // space after b is trimmed, and the result is "a,b" with ",x" left in `s`.
    size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    std::string out;
    size_t keep = 0;  // out's length that trailing white space may not cut into
    while (i < s.size() && term.find(s[i]) == std::string_view::npos) {
        char c = s[i++];
        // A backslash that is the last character has nothing to escape and is kept as text by the
        // last branch.
        if (c == '\\' && i < s.size()) {
            out += s[i++];
            keep = out.size();
        } else if (c == '\'') {
            // Between quotes neither a backslash nor a terminator has a meaning, so the next quote
            // closes even when a backslash stands before it.
            size_t close = s.find('\'', i);
            if (close == std::string_view::npos) return std::nullopt;
            out.append(s.substr(i, close - i));
            i = close + 1;
            keep = out.size();
        } else {
            out += c;
        }
    }
    while (out.size() > keep && is_space(out.back())) out.pop_back();
    // The terminator stays at the front of `s`, where the caller reads it to learn what ended the
    // token.
    s.remove_prefix(i);
    return out;
}

// Takes any number of "[name]" off the front, with the white space after each. Having none is a
// success. After a false, `s` may be partly consumed, so the callers give up.
bool labels(std::string_view& s) {
    while (!s.empty() && s.front() == '[') {
        size_t close = s.find(']');
        if (close == std::string_view::npos || !label_name(s.substr(1, close - 1))) return false;
        s.remove_prefix(close + 1);
        while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    }
    return true;
}

// One filter of a graph. Only the graph's level of quoting has been removed from `args`; the
// filter's own level, around its ":" separators, is still there.
struct GraphFilter {
    std::string name;
    std::string args;  // after the graph's own quoting, as the filter receives them
};

// "[0:v]scale=2:2,fps=30[v]" gives {scale, "2:2"} and {fps, "30"}. Labels are checked but not
// kept, and "," and ";" count alike. An empty graph or a trailing separator leaves an empty name
// and is refused.
std::optional<std::vector<GraphFilter>> graph_parse(std::string_view s) {
    std::vector<GraphFilter> out;
    while (true) {
        while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
        if (!labels(s)) return std::nullopt;
        auto name = token(s, "=,;[");
        if (!name || name->empty()) return std::nullopt;
        GraphFilter f{*name, {}};
        if (!s.empty() && s.front() == '=') {
            s.remove_prefix(1);
            // Both brackets end the arguments: "[" starts the output labels, and a stray "]" is
            // then refused as a missing separator.
            auto args = token(s, "[],;");
            if (!args) return std::nullopt;
            f.args = *args;
        }
        out.push_back(std::move(f));
        if (!labels(s)) return std::nullopt;
        while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
        if (s.empty()) return out;
        if (s.front() != ',' && s.front() != ';') return std::nullopt;
        s.remove_prefix(1);
    }
}

// The filters the builder composes with. None of them reads or writes a file except sendcmd, whose commands
// come only inline (checked below).
const std::set<std::string_view>& graph_filters() {
    // Names are looked up without their "@" suffix. A filter whose options can name a file needs a
    // check of its own in `filter_allowed`, as sendcmd has, because the input check sees only "-i"
    // values.
    static const std::set<std::string_view> names = {
        "color",
        "format",
        "setpts",
        "fps",
        "scale",
        "crop",
        "pad",
        "eq",
        "colorbalance",
        "setsar",
        "zoompan",
        "fade",
        "colorchannelmixer",
        "sendcmd",
        "rotate",
        "overlay",
        "zscale",
        "tonemap",
        "anullsrc",
        "atrim",
        "anull",
        "amix",
        "asetpts",
        "atempo",
        "aresample",
        "aformat",
        "volume",
        "afade",
        "adelay",
        "settb",
        "trim",
        "rubberband",
        "asetrate",
    };
    return names;
}

// "<seconds> colorchannelmixer@k<n> aa <value>" joined by ";": the keyframed opacity's commands.
bool sendcmd_commands(std::string_view s) {
    if (s.empty()) return false;
    while (true) {
        // Without another ";" `end` is npos and the command is all that is left. A trailing ";"
        // leaves an empty command, which fails the count of four below.
        size_t end = s.find(';');
        std::string_view cmd = s.substr(0, end);
        std::vector<std::string_view> parts;
        size_t start = 0;
        while (start <= cmd.size()) {
            // Each single space splits, so two in a row make an empty fifth part and the command
            // is refused.
            size_t sp = cmd.find(' ', start);
            parts.push_back(cmd.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
            if (sp == std::string_view::npos) break;
            start = sp + 1;
        }
        // 19 is the length of "colorchannelmixer@k". A shorter part fails that comparison first,
        // so `substr(19)` can't throw. "0.5 colorchannelmixer@k1 aa 0.8" passes.
        if (parts.size() != 4 || !decimal(parts[0]) || parts[1].substr(0, 19) != "colorchannelmixer@k" ||
            !digits(parts[1].substr(19)) || parts[2] != "aa" || !decimal(parts[3]))
            return false;
        if (end == std::string_view::npos) return true;
        s.remove_prefix(end + 1);
    }
}

bool filter_allowed(const GraphFilter& f) {
    std::string_view name = f.name;
    size_t at = name.find('@');
    // The suffix of "name@id" must be a plain name; "overlay@" with nothing after it is refused.
    if (at != std::string_view::npos && !label_name(name.substr(at + 1))) return false;
    std::string_view base = name.substr(0, at);
    if (!graph_filters().count(base)) return false;
    if (base == "sendcmd") {
        std::string_view a = f.args;
        // The commands must fill the whole argument text. A further option after them, as in "…aa
        // 1:x=2", makes the last value "1:x=2", which isn't a decimal.
        return (a.substr(0, 2) == "c=" && sendcmd_commands(a.substr(2))) ||
               (a.substr(0, 9) == "commands=" && sendcmd_commands(a.substr(9)));
    }
    // A sample rate in hertz, the one form the sound's stretch writes.
    if (base == "asetrate") return digits(f.args) && f.args.front() != '0';
    // No option may be written "/name=...", the form in which newer FFmpeg reads an option's value from a file.
    std::string_view rest = f.args;
    // Options are split at ":" as the filter would split them, so a colon inside quotes doesn't
    // start a new one. Only an option's first character is tested: "w=2:/h=x" is refused at its
    // second option, "x=/y" is not.
    while (!rest.empty()) {
        size_t i = 0;
        while (i < rest.size() && is_space(rest[i])) ++i;
        if (i < rest.size() && rest[i] == '/') return false;
        if (!token(rest, ":")) return false;
        // `token` stops at the colon, so it must be removed here or the loop would not advance.
        if (!rest.empty()) rest.remove_prefix(1);
    }
    return true;
}

// What to name when the graph is refused: the first filter that is not allowed, or the whole graph when it
// cannot be read.
std::optional<std::string> graph_refusal(const std::string& graph) {
    auto filters = graph_parse(graph);
    if (!filters) return graph;
    for (const auto& f : *filters)
        if (!filter_allowed(f)) return f.args.empty() ? f.name : f.name + "=" + f.args;
    // No value means that the graph is accepted, so callers treat a returned text as the refusal.
    return std::nullopt;
}

// Numbers are judged by their form, not their range; words must match exactly, including case.
bool value_allowed(const Rule& rule, const std::string& v) {
    switch (rule.value) {
        case Value::None: return true;
        case Value::Input: return true;  // judged by export_inputs_check
        case Value::Graph: return !graph_refusal(v);
        case Value::Seconds: return seconds(v);
        case Value::Rate: return rate(v);
        case Value::Integer: return digits(v);
        case Value::Bitrate: return bitrate(v);
        case Value::Label: return label(v);
        case Value::Word: return rule.words.count(v) > 0;
    }
    return false;
}

AppError refused(const std::string& arg) {
    return app_error_message("That export option isn't allowed: " + quoted_value(arg));
}

}  // namespace

// An element's role follows from its position: in {"-vn", "-r", "30"} the first stands alone and
// "30" belongs to "-r", while in {"-r", "-vn"} the second is read as a rate and refused. An empty
// list passes.
Status export_options_check(const std::vector<std::string>& args) {
    const auto& rules = vocabulary();
    for (size_t i = 0; i < args.size(); ++i) {
        auto rule = rules.find(args[i]);
        // A bare element would be another output (or "-" standard output); anything else is not ours.
        if (rule == rules.end()) return refused(args[i]);
        if (rule->second.value == Value::None) continue;
        if (i + 1 == args.size()) return refused(args[i]);
        const std::string& v = args[++i];
        // Graphs are handled apart so that the message can name the one refused filter instead of
        // the whole graph.
        if (rule->second.value == Value::Graph) {
            if (auto bad = graph_refusal(v)) return refused(*bad);
        } else if (!value_allowed(rule->second, v)) {
            return refused(v);
        }
    }
    return Status{};
}

// Only parses: the filters aren't checked against the allowed ones, and a name keeps its "@"
// suffix.
Result<std::vector<std::string>> graph_filter_names(std::string_view graph) {
    auto filters = graph_parse(graph);
    if (!filters) return app_error_message("That filter graph can't be read: " + quoted_value(graph));
    std::vector<std::string> names;
    for (auto& f : *filters) names.push_back(f.name);
    return names;
}

}  // namespace zuv::exporting
