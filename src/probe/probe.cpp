/*
 * Turns one ffprobe JSON report into a MediaInfo, builds the arguments that ask ffprobe for such a
 * report, and renders the record as JSON for the reply. probe_parse does the main work: it picks
 * the first usable picture stream and the first audio stream, turns away refused formats, then
 * fills the record through small helpers. Those helpers answer absent, 0 or false for a member
 * that is missing or of the wrong type, so a sparse report gives defaults. Unreadable JSON, a
 * refused format and a file with neither kind of stream are errors.
 */
#include "probe/probe.hpp"

#include "lib/time.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "lib/json.hpp"
#include "lib/text.hpp"
#include "process/input.hpp"

namespace zuv::probe {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A decimal number filling the whole text (an optional sign, digits, a point, an exponent; "inf"/"nan" too).
std::optional<double> decimal_parse(std::string_view s) {
    // std::from_chars takes a leading minus but no plus, so one plus is removed first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end check refuses trailing text: "12.5s" stops at the "s" and gives nothing rather than
    // 12.5.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<uint32_t> u32_parse(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Overflow is refused, not wrapped: "4294967296" is one past the range and gives nothing.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The answer points into `obj` and is valid only while that lives. A non-object gives null instead
// of throwing, so lookups need no type check before them.
const json* member(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& obj, const char* key) {
    const json* v = member(obj, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

uint32_t dimension(const json& stream, const char* key) {
    const json* v = member(stream, key);
    if (!v || !v->is_number_integer()) return 0;
    // The JSON parser stores non-negative integers as unsigned and negative ones as signed, hence
    // the two reads; a negative size becomes 0.
    if (v->is_number_unsigned()) return static_cast<uint32_t>(v->get<uint64_t>());
    int64_t i = v->get<int64_t>();
    return i < 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(i));
}

// ffprobe reports the cover art of an audio file as a video stream with this flag set. Without the
// test, a song with a cover would be classed as video.
bool is_cover_picture(const json& stream) {
    const json* disp = member(stream, "disposition");
    if (!disp) return false;
    const json* ap = member(*disp, "attached_pic");
    if (!ap || !ap->is_number_integer()) return false;
    if (ap->is_number_unsigned()) return ap->get<uint64_t>() != 0;
    return ap->get<int64_t>() != 0;
}

// The stream's side data is asked first and the older "rotate" tag only when no entry there holds
// a number; with neither, the rotation is 0.
int32_t rotation_of(const json& stream) {
    std::optional<double> source;
    if (const json* list = member(stream, "side_data_list"); list && list->is_array()) {
        for (const json& e : *list) {
            const json* r = member(e, "rotation");
            if (r && r->is_number()) {
                source = r->get<double>();
                break;
            }
        }
    }
    if (!source) {
        if (const json* tags = member(stream, "tags")) {
            if (auto t = text_member(*tags, "rotate")) source = decimal_parse(*t);
        }
    }
    if (!source) return 0;
    double r = std::round(*source);
    int64_t deg;
    // Converting NaN or an out-of-range double to an integer is undefined, and the tag's text may
    // be "nan" or "inf", so those are settled before the cast.
    if (std::isnan(r))
        deg = 0;
    else if (r >= 2147483647.0)
        deg = 2147483647;
    else if (r <= -2147483648.0)
        deg = -2147483648LL;
    else
        deg = static_cast<int64_t>(r);
    // The remainder keeps the sign of its left side: -90 stays -90 and becomes 270 below, while
    // 450 becomes 90.
    int64_t m = deg % 360;
    if (m < 0) m += 360;
    return static_cast<int32_t>(m);
}

// A picture file whose reader is not listed, such as gif, is classed as video and keeps its
// duration and frame rate.
constexpr const char* kImageFormats[] = {"image2",   "png_pipe", "jpeg_pipe", "webp_pipe",
                                         "bmp_pipe", "svg_pipe", "tiff_pipe"};

// Compares whole names between commas, so a longer name that merely contains a listed one does not
// match.
bool image_format(std::string_view format_name) {
    size_t start = 0;
    while (start <= format_name.size()) {
        size_t comma = format_name.find(',', start);
        std::string_view part =
            format_name.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        for (const char* f : kImageFormats)
            if (part == f) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

ordered_json opt_text(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

}  // namespace

ordered_json to_json(const Fps& fps) {
    ordered_json j;
    j["num"] = fps.num;
    j["den"] = fps.den;
    return j;
}

ordered_json to_json(const MediaInfo& m) {
    ordered_json j;
    j["kind"] = m.kind;
    j["durationUs"] = m.duration_us;
    j["width"] = m.width;
    j["height"] = m.height;
    j["fps"] = m.fps ? to_json(*m.fps) : ordered_json(nullptr);
    j["vfr"] = m.vfr;
    j["rotation"] = m.rotation;
    j["hdr"] = m.hdr;
    j["hasAudio"] = m.has_audio;
    j["videoCodec"] = opt_text(m.video_codec);
    j["audioCodec"] = opt_text(m.audio_codec);
    j["pixFmt"] = opt_text(m.pix_fmt);
    j["sizeBytes"] = m.size_bytes;
    return j;
}

std::optional<Fps> frame_rate_parse(std::optional<std::string_view> text, RateForm form) {
    if (!text) return std::nullopt;
    size_t slash = text->find('/');
    if (slash == std::string_view::npos && form != RateForm::FractionOrWhole) return std::nullopt;
    // Without a slash the whole text is the numerator: "25" gives 25/1 in the FractionOrWhole
    // form.
    auto num = u32_parse(text->substr(0, slash));
    auto den = slash == std::string_view::npos ? std::optional<uint32_t>(1) : u32_parse(text->substr(slash + 1));
    // ffprobe writes "0/0" for an unknown rate. Refusing zeros on both sides lets callers divide
    // by either part.
    if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
    return Fps{*num, *den};
}

Result<MediaInfo> probe_parse(std::string_view report, uint64_t size_bytes) {
    // ffprobe may write a tag twice; the later one stands, as with any reader of its reports.
    ZUV_ASSIGN(json root, json_read(report, JsonKeys::LastWins));
    static const json kEmpty = json::array();
    const json* streams_p = member(root, "streams");
    // Both choices are existing objects of one type, so this binds a reference and copies no
    // streams.
    const json& streams = streams_p && streams_p->is_array() ? *streams_p : kEmpty;
    std::string format_name;
    std::optional<std::string> duration_text;
    if (const json* format = member(root, "format")) {
        format_name = text_member(*format, "format_name").value_or("");
        duration_text = text_member(*format, "duration");
    }

    MediaInfo m;
    // A missing or unreadable duration, such as "N/A", leaves the default 0.
    if (duration_text)
        if (auto d = decimal_parse(*duration_text)) m.duration_us = seconds_to_us(*d);

    const json* picture = nullptr;
    const json* audio = nullptr;
    // The first match of each kind wins. Both pointers point into `root`, which must stay alive
    // and unchanged until the record is filled.
    for (const json& s : streams) {
        if (!picture && s.is_object() && text_member(s, "codec_type") == "video" && !is_cover_picture(s)) picture = &s;
        if (!audio && s.is_object() && text_member(s, "codec_type") == "audio") audio = &s;
    }
    // Checked before the missing-stream test, so that a refused playlist without streams is
    // reported as unsupported rather than as empty.
    if (process::format_refused(format_name)) return process::format_refusal(format_name);
    if (!picture && !audio) return app_error_message("No audio or video found in this file");

    if (!picture) {
        m.kind = "audio";
    } else {
        const json& v = *picture;
        m.kind = image_format(format_name) ? "image" : "video";
        m.width = dimension(v, "width");
        m.height = dimension(v, "height");
        m.rotation = rotation_of(v);
        // Both 90 and 270 leave 90 here, so 1920x1080 turned by 270 becomes 1080x1920; 0, 180 and
        // odd angles keep the stored size.
        if (m.rotation % 180 == 90) std::swap(m.width, m.height);
        auto avg_text = text_member(v, "avg_frame_rate");
        auto base_text = text_member(v, "r_frame_rate");
        auto avg = frame_rate_parse(avg_text ? std::optional<std::string_view>(*avg_text) : std::nullopt);
        auto base = frame_rate_parse(base_text ? std::optional<std::string_view>(*base_text) : std::nullopt);
        // The average rate is preferred; the base rate stands in when the average is absent or
        // "0/0".
        m.fps = avg ? avg : base;
        if (avg && base) {
            double a = double(avg->num) / double(avg->den);
            double b = double(base->num) / double(base->den);
            // The tolerance is 0.1% of the base rate: 30000/1001 against 30/1 differs by about
            // 0.000999 and counts as constant, 24/1 against 30/1 differs by 0.2 and counts as
            // variable.
            m.vfr = std::abs(a - b) / b > 0.001;
        }
        auto transfer = text_member(v, "color_transfer");
        m.hdr = transfer == "smpte2084" || transfer == "arib-std-b67";
        m.video_codec = text_member(v, "codec_name");
        m.pix_fmt = text_member(v, "pix_fmt");
    }
    if (audio) m.audio_codec = text_member(*audio, "codec_name");

    // Runs after the stream is read, because a still image also gets a duration and a frame rate
    // in the report, which mean nothing for it.
    if (m.kind == "image") m.duration_us = 0;
    if (m.kind != "video") {
        m.fps.reset();
        m.vfr = false;
    }
    m.has_audio = audio != nullptr && m.kind != "image";
    m.size_bytes = size_bytes;
    m.format = format_name;
    return m;
}

std::vector<std::string> probe_args(const std::filesystem::path& path, std::string_view formats) {
    // "-pattern_type none": a still image is read as that one file even with a "%" in its path (the option is
    // the image reader's; ffprobe lets the other readers pass it by).
    std::vector<std::string> a{"-v", "error"};
    auto limits = process::input_limits(formats);
    a.insert(a.end(), limits.begin(), limits.end());
    // The path comes last, as ffprobe's bare input name. import_media passes only absolute paths,
    // so it cannot start with "-" and be taken for an option.
    a.insert(a.end(),
             {"-pattern_type", "none", "-print_format", "json", "-show_format", "-show_streams", path.string()});
    return a;
}

}  // namespace zuv::probe
