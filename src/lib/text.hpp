// Text helpers shared by the backend.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zuv {

// The code point of valid UTF-8 that starts at s[i] and its length in bytes (ICU's decoder); 0 when the
// bytes there are not valid UTF-8 (overlong forms, surrogates and values above U+10FFFF included) or i is
// at the end.
size_t utf8_decode(std::string_view s, size_t i, char32_t& cp);

// Bytes that are not valid UTF-8 (overlong forms and surrogates included) become U+FFFD.
std::string utf8_lossy(std::string_view in);

// The text without leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view s);

// Unicode white space (ICU's White_Space property).
bool is_white_space(char32_t c);

// The UTF-8 text without leading and trailing Unicode white space. Bytes that are not valid UTF-8 are not
// white space and stay.
std::string_view trim_white_space(std::string_view s);

// A path as text (for replies, events, the document and FFmpeg's arguments): bytes that are not valid UTF-8
// become U+FFFD.
std::string path_text(const std::filesystem::path& p);

// An outside value (an argument, a name, a path, an id) as an error text quotes it: its first `limit`
// characters, then "…" when there were more, so that a reply never repeats a message's
// megabytes; control characters, line and paragraph separators and bidirectional controls (U+202E and the
// like) written as "\n", "\r", "\t" or "\u{XXXX}", so that the text shows what it holds rather than
// breaking or reordering the message around it; bytes that are not valid UTF-8 become U+FFFD.
inline constexpr size_t kQuotedLimit = 200;
std::string quoted_value(std::string_view value, size_t limit = kQuotedLimit);

}  // namespace zuv
