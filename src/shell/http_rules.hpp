// The server's decisions that need no socket: request targets, ranges, content types, the session cookie,
// the launch key and the page's origin. Plain functions, no Beast; server.cpp applies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::shell {

// A single "bytes=" range against a file size: None for a header that is not one range (the whole file is
// served), Unsatisfiable for one that starts past the end.
struct ByteRange {
    uint64_t first, last;  // inclusive
};
enum class RangeParse { None, Ok, Unsatisfiable };
RangeParse parse_range(const std::string& header, uint64_t size, ByteRange& out);

// Whether an Accept-Encoding header takes `coding` (lower case): listed, or covered by "*", with a weight
// above 0 (a coding listed with q=0 is refused even when "*" is there).
bool accepts_coding(const std::string& header, std::string_view coding);

// The Content-Type of a media file by its extension (letter case ignored); application/octet-stream else.
std::string media_content_type(const std::string& path);

// %XX escapes decoded; ok is false for a broken escape.
std::string percent_decode(const std::string& s, bool& ok);

// A request target split at its first "?".
struct Target {
    std::string path;
    std::string query;
};
Target target_split(const std::string& target);

// The file a /asset/ target names: the percent-decoded path after "/asset/" (its query dropped), always
// absolute; nothing for a broken escape, an empty path or a NUL byte.
std::optional<std::string> asset_path(const std::string& target);

// The value of `key` in a query ("a=1&key=v" → "v"), still encoded; empty when absent.
std::string query_param(const std::string& query, const std::string& key);

// The value of the cookie `name` in a Cookie header; empty when absent.
std::string cookie_value(const std::string& header, const std::string& name);

// Equal texts, compared in constant time.
bool same_secret(const std::string& a, const std::string& b);

// `bytes` bytes of the system's secure random source as lower-case hex; throws when there is none.
std::string random_hex(size_t bytes);

// A WebSocket's Origin may be the server's own or one of the extra (development) origins.
bool origin_allowed(const std::string& origin, const std::string& own, const std::vector<std::string>& extra);

}  // namespace zuv::shell
