/*
 * Turns the text of HTTP headers and request targets into decisions, and compares or makes secret
 * text. No function keeps state between calls, so they can be used in any order. Bad input shows
 * in the return value, as an empty string, nullopt or RangeParse::None; percent_decode adds a flag
 * because an empty result can also be valid. asset_path builds on target_split and percent_decode,
 * and accepts_coding on the two helpers in the unnamed namespace.
 */
#include "shell/http_rules.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>

namespace urls = boost::urls;

namespace zuv::shell {

namespace {

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The weight of one Accept-Encoding element's parameters: 1 without "q", 0 for a zero weight, and nothing
// for a weight that is not one ("q=x", "q=2").
std::optional<bool> weight_positive(std::string_view params) {
    // Other parameters are passed over and the first q decides: "level=1;q=0.5" skips level and
    // judges 0.5.
    while (!params.empty()) {
        const size_t semi = params.find(';');
        std::string_view p = trim_ows(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
        const std::string_view v = p.substr(2);
        // 0, 0.xyz or 1, 1.000 (at most three decimals)
        const bool zero_form =
            !v.empty() && v[0] == '0' &&
            (v.size() == 1 ||
             (v[1] == '.' && v.size() <= 5 && v.substr(2).find_first_not_of("0123456789") == std::string_view::npos));
        const bool one_form = !v.empty() && v[0] == '1' &&
                              (v.size() == 1 || (v[1] == '.' && v.size() <= 5 &&
                                                 v.substr(2).find_first_not_of("0") == std::string_view::npos));
        if (one_form) return true;
        if (!zero_form) return std::nullopt;
        // A weight starting with 0 may still be positive: "0.5" has a character other than 0 and
        // the dot, while "0" and "0.000" have none and give false.
        return v.find_first_not_of("0.") != std::string_view::npos;
    }
    return true;
}

}  // namespace

// The exact name and "*" are kept apart, so their order does not matter: "gzip;q=0, *" sets named
// to false and any to true, and gzip is refused. When a name is repeated, the last element with a
// valid weight wins.
bool accepts_coding(const std::string& header, std::string_view coding) {
    std::optional<bool> named, any;
    std::string_view rest = header;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view element = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const size_t semi = element.find(';');
        std::string name(trim_ows(element.substr(0, semi)));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::optional<bool> w =
            weight_positive(semi == std::string_view::npos ? std::string_view{} : element.substr(semi + 1));
        // An element with a malformed weight counts as not listed, so "*" can still cover its
        // coding.
        if (!w) continue;
        if (name == coding)
            named = *w;
        else if (name == "*")
            any = *w;
    }
    return named ? *named : any.value_or(false);
}

// Writes out only on Ok. With size 1000, "bytes=200-299" gives 200 to 299, and both "bytes=900-"
// and "bytes=-100" give 900 to 999.
RangeParse parse_range(const std::string& header, uint64_t size, ByteRange& out) {
    if (header.empty()) return RangeParse::None;
    const std::string prefix = "bytes=";
    if (header.rfind(prefix, 0) != 0) return RangeParse::None;
    std::string spec = header.substr(prefix.size());
    if (spec.find(',') != std::string::npos) return RangeParse::None;  // several ranges: serve the whole file
    auto dash = spec.find('-');
    if (dash == std::string::npos) return RangeParse::None;
    std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    auto all_digits = [](const std::string& t) {
        // At most 19 digits, which always fit in uint64_t, so the std::stoull calls below cannot
        // throw.
        return !t.empty() && t.size() < 20 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (a.empty()) {
        if (!all_digits(b)) return RangeParse::None;
        uint64_t n = std::stoull(b);
        // Must come before the subtraction, since size - 1 would wrap for an empty file.
        if (n == 0 || size == 0) return RangeParse::Unsatisfiable;
        // A suffix longer than the file means all of it: n = 500 with size 200 gives 0 to 199.
        out.first = n >= size ? 0 : size - n;
        out.last = size - 1;
        return RangeParse::Ok;
    }
    if (!all_digits(a) || (!b.empty() && !all_digits(b))) return RangeParse::None;
    uint64_t first = std::stoull(a);
    // Also catches size 0, so size - 1 below cannot wrap. With first inside the file, last < first
    // can then only come from a reversed range such as "bytes=5-2".
    if (first >= size) return RangeParse::Unsatisfiable;
    uint64_t last = b.empty() ? size - 1 : std::min<uint64_t>(std::stoull(b), size - 1);
    if (last < first) return RangeParse::None;
    out.first = first;
    out.last = last;
    return RangeParse::Ok;
}

std::string media_content_type(const std::string& path) {
    // Only the text after the last dot counts: "clip.old.MP4" gives "mp4".
    auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char*> types[] = {
        {"mp4", "video/mp4"},     {"m4v", "video/mp4"},         {"mov", "video/quicktime"},
        {"webm", "video/webm"},   {"mkv", "video/x-matroska"},  {"avi", "video/x-msvideo"},
        {"m4a", "audio/mp4"},     {"aac", "audio/aac"},         {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},     {"flac", "audio/flac"},       {"ogg", "audio/ogg"},
        {"opus", "audio/ogg"},    {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},   {"gif", "image/gif"},         {"webp", "image/webp"},
        {"svg", "image/svg+xml"}, {"json", "application/json"}, {"txt", "text/plain; charset=utf-8"},
    };
    for (auto& [e, t] : types)
        if (ext == e) return t;
    return "application/octet-stream";
}

std::string percent_decode(const std::string& s, bool& ok) {
    auto encoded = urls::make_pct_string_view(s);
    ok = encoded.has_value();
    if (!ok) return {};
    return encoded->decode();
}

Target target_split(const std::string& target) {
    auto q = target.find('?');
    if (q == std::string::npos) return {target, ""};
    return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string> asset_path(const std::string& target) {
    const std::string prefix = "/asset/";
    if (target.rfind(prefix, 0) != 0) return std::nullopt;
    bool ok = false;
    // The query is cut off before decoding, so an escaped "%3F" stays in the path as a plain "?".
    std::string path = percent_decode(target_split(target.substr(prefix.size())).path, ok);
    // The NUL test needs the decoded text, where "%00" has become a real NUL.
    if (!ok || path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    if (path[0] != '/') path = "/" + path;
    return path;
}

std::string query_param(const std::string& query, const std::string& key) {
    auto params = urls::parse_query(query);
    if (!params) return {};
    // Keys are compared in their encoded form; the first match with an "=" wins, and a bare "key"
    // is passed over.
    for (auto p : *params)
        if (p.has_value && p.key == key) return std::string(p.value);
    return {};
}

std::string cookie_value(const std::string& header, const std::string& name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(pos, end - pos);
        size_t a = part.find_first_not_of(' ');
        if (a != std::string::npos) part = part.substr(a);
        // The strict size check keeps part[name.size()] in range, and the "=" test stops "key"
        // from matching "key2=v".
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=')
            return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

bool same_secret(const std::string& a, const std::string& b) {
    // Lengths must match first, because CRYPTO_memcmp reads a.size() bytes from both buffers.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_hex(size_t bytes) {
    std::vector<unsigned char> b(bytes);
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("no secure random source");
    static const char* hex = "0123456789abcdef";
    std::string s;
    // High four bits first: 0xaf becomes "af".
    for (auto c : b) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

bool origin_allowed(const std::string& origin, const std::string& own, const std::vector<std::string>& extra) {
    // Whole strings are compared, so scheme, port and letter case must all match.
    return origin == own || std::find(extra.begin(), extra.end(), origin) != extra.end();
}

}  // namespace zuv::shell
