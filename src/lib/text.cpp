/*
 * Decodes UTF-8 one code point at a time through ICU and builds the cleaning, the Unicode trim and
 * the quoting on that one decoder. A length of 0 from utf8_decode is their shared signal for bad
 * bytes: the loops that build new text write U+FFFD and step one byte, while the trim stops there.
 * Both trims return views into the caller's buffer, which must outlive them.
 */
#include "lib/text.hpp"

#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zuv {

size_t utf8_decode(std::string_view s, size_t i, char32_t& cp) {
    if (i >= s.size()) return 0;
    // A code point is at most four bytes: ICU reads a window of them with its 32-bit indexes.
    std::string_view w = s.substr(i, 4);
    int32_t n = 0;
    UChar32 c = 0;
    // U8_NEXT moves n past the code point and makes c negative on malformed input; cp is then left
    // untouched.
    U8_NEXT(reinterpret_cast<const uint8_t*>(w.data()), n, static_cast<int32_t>(w.size()), c);
    if (c < 0) return 0;
    cp = static_cast<char32_t>(c);
    return static_cast<size_t>(n);
}

std::string utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        char32_t cp = 0;
        size_t len = utf8_decode(in, i, cp);
        if (len > 0) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Stepping a single byte gives one U+FFFD per bad byte: the encoded surrogate ED A0 80
            // becomes three.
            ++i;
        }
    }
    return out;
}

std::string_view trim_ascii(std::string_view s) {
    const char* ws = " \t\n\r\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    // For "  ab " b is 2 and e is 3, so the length is 2.
    return s.substr(b, e - b + 1);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_white_space(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        char32_t cp = 0;
        size_t n = utf8_decode(s, b, cp);
        if (n == 0 || !is_white_space(cp)) break;
        b += n;
    }
    size_t e = s.size();
    while (e > b) {
        // The last code point starts at most three continuation bytes before the end.
        size_t start = e - 1;
        while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        size_t n = utf8_decode(s, start, cp);
        // A code point that ends before e is followed by stray bytes: in a space followed by 0x80,
        // start steps back to the space, but start + 1 is not e, so both stay.
        if (n == 0 || start + n != e || !is_white_space(cp)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

namespace {

bool shown_escaped(char32_t c) {
    auto u = static_cast<UChar32>(c);
    auto type = u_charType(u);
    return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
           u_hasBinaryProperty(u, UCHAR_BIDI_CONTROL);
}

}  // namespace

std::string quoted_value(std::string_view value, size_t limit) {
    std::string out;
    size_t i = 0;
    size_t count = 0;
    while (i < value.size()) {
        // Tested only while input remains, so with a limit of 3 "abc" stays whole and "abcd"
        // becomes "abc…".
        if (count == limit) {
            out += "\xE2\x80\xA6";  // …
            return out;
        }
        char32_t cp = 0;
        size_t len = utf8_decode(value, i, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            if (cp == U'\n')
                out += "\\n";
            else if (cp == U'\r')
                out += "\\r";
            else if (cp == U'\t')
                out += "\\t";
            else if (shown_escaped(cp)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(cp));
                out += buf;
            } else
                out.append(value.substr(i, len));
            i += len;
        }
        // An escape or a replacement counts as one character, so the result can be longer than the
        // limit.
        ++count;
    }
    return out;
}

}  // namespace zuv
