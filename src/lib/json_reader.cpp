/*
 * Reads a JSON text from front to back without building a tree: the reads share one position,
 * `i_`, and move it forward as they consume. A typed read passes white space with peek, judges the
 * value by its first character and then consumes it. Objects and arrays call back into the caller,
 * who calls the reader again for the value inside, so nesting in the text becomes recursion on the
 * stack. Errors are thrown, with the line and column worked out from a position in the text. The
 * text is held as a view and must outlive the reader.
 */
#include "lib/json_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <system_error>
#include <vector>

namespace zuv {

namespace {

// Objects and arrays count together. Each level costs stack frames through the callbacks, so the
// bound keeps deep input from exhausting the stack: level 256 is read, level 257 fails.
constexpr int kMaxDepth = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Puts the code point's bits, six to a continuation byte, behind a lead byte that tells the
// length. U+20AC takes three bytes: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, which is E2 82 AC.
// Surrogates must be ruled out by the caller, as nothing here refuses them.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Keys of one object, for the repeated-key check. Objects are small: a list, kept without allocation for
// the first keys, whose texts are views of the document (or of `owned` when the key had escapes).
class SeenKeys {
public:
    // False when the key was seen before.
    bool insert(std::string_view k, bool escaped) {
        for (size_t i = 0; i < n_; ++i)
            if (at(i) == k) return false;
        // An escaped key is a view of the caller's scratch buffer, which the next escaped key
        // overwrites, so it needs a copy of its own. Other keys point into the document and stay
        // valid.
        if (escaped) {
            owned_.emplace_back(k);
            k = owned_.back();
        }
        if (n_ < kInline)
            inline_[n_] = k;
        else
            more_.push_back(k);
        ++n_;
        return true;
    }

private:
    static constexpr size_t kInline = 12;
    std::string_view at(size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
    std::array<std::string_view, kInline> inline_{};
    std::vector<std::string_view> more_;
    // A deque because adding at its end leaves the existing strings where they are. In a vector,
    // growth would move them and could leave the views dangling.
    std::deque<std::string> owned_;
    size_t n_ = 0;
};

}  // namespace

void JsonReader::fail(const std::string& message) const { fail_at(i_, message); }

void JsonReader::fail_at(size_t pos, const std::string& message) const {
    size_t line = 1, col = 1;
    for (size_t k = 0; k < pos && k < s_.size(); ++k) {
        if (s_[k] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    throw JsonReadError(message + " at line " + std::to_string(line) + " column " + std::to_string(col));
}

void JsonReader::ws() {
    while (i_ < s_.size()) {
        char c = s_[i_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++i_;
    }
}

// Moves `i_` past white space but not past the character it returns. Callers rely on this: after a
// peek, `s_[i_]` is the character just seen, and an error raised then points at it.
char JsonReader::peek() {
    ws();
    return i_ < s_.size() ? s_[i_] : '\0';
}

void JsonReader::expect(char c) {
    if (peek() != c) {
        if (i_ >= s_.size()) fail("unexpected end of input, expected `" + std::string(1, c) + "`");
        fail("expected `" + std::string(1, c) + "`");
    }
    ++i_;
}

// Names the value found by its first character. Only a number needs more, since an integer and a
// fraction can start alike.
void JsonReader::type_fail(std::string_view what, const char* expected) {
    const char* found;
    switch (peek()) {
        case '{': found = "an object"; break;
        case '[': found = "a list"; break;
        case '"': found = "a string"; break;
        case 't':
        case 'f': found = "a boolean"; break;
        case 'n': found = "null"; break;
        case '\0': fail(std::string("unexpected end of input, expected ") + expected);
        default: {
            bool integral = false;
            size_t at = i_;
            if (is_digit(s_[i_]) || s_[i_] == '-') {
                // Reads the number just to classify it, then goes back so that the error points at
                // its start. A malformed number throws from here with its own message instead.
                number_token(integral);
                i_ = at;
                found = integral ? "an integer" : "a floating point number";
            } else {
                fail("expected value");
            }
        }
    }
    std::string head = what.empty() ? "invalid type" : "invalid type for `" + std::string(what) + "`";
    fail(head + ": " + found + ", expected " + expected);
}

void JsonReader::object(const std::function<void(std::string_view)>& on_key, std::string_view what) {
    if (peek() != '{') type_fail(what, "an object");
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
    ++i_;
    SeenKeys seen;
    std::string key;
    // The empty object is settled before the loop, because the loop demands a key on each pass.
    // That is also why `{"a":1,}` fails: after the comma a `}` is no key.
    if (peek() == '}') {
        ++i_;
        --depth_;
        return;
    }
    for (;;) {
        if (peek() != '"') fail("key must be a string");
        // Kept because reading the key moves the position on, and a duplicate is reported at its
        // opening quotation mark.
        size_t key_at = i_;
        bool escaped = false;
        // For a key with escapes the view points into `key`, which the next such key in this
        // object overwrites. A callback that wants to keep a key must copy it.
        std::string_view k = string_view_or(key, escaped);
        if (!seen.insert(k, escaped)) fail_at(key_at, "duplicate field `" + std::string(k) + "`");
        expect(':');
        // The callback has to consume exactly one value. If it reads nothing, the value's own
        // first character is met below where a comma or brace should be, and the read fails.
        on_key(k);
        char c = peek();
        if (c == ',') {
            ++i_;
            continue;
        }
        if (c == '}') {
            ++i_;
            break;
        }
        if (c == '\0') fail("EOF while parsing an object");
        fail("expected `,` or `}`");
    }
    --depth_;
}

void JsonReader::array(const std::function<void()>& on_item, std::string_view what) {
    if (peek() != '[') type_fail(what, "a list");
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
    ++i_;
    if (peek() == ']') {
        ++i_;
        --depth_;
        return;
    }
    for (;;) {
        // Called after a comma without looking for `]` first, so a trailing comma is left to the
        // item's read: with skip as the item, `[1,]` fails at the bracket with "expected value".
        on_item();
        char c = peek();
        if (c == ',') {
            ++i_;
            continue;
        }
        if (c == ']') {
            ++i_;
            break;
        }
        if (c == '\0') fail("EOF while parsing a list");
        fail("expected `,` or `]`");
    }
    --depth_;
}

// Appends to `out` without clearing it, so the caller passes an empty string. Plain stretches are
// copied in one piece, and the loop stops only at a quotation mark, a backslash or a control
// character.
void JsonReader::string_into(std::string& out) {
    // At the opening quotation mark.
    ++i_;
    for (;;) {
        size_t start = i_;
        while (i_ < s_.size()) {
            // Unsigned, because where char is signed the bytes of non-ASCII UTF-8 would be
            // negative and pass for control characters.
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++i_;
        }
        out.append(s_.substr(start, i_ - start));
        if (i_ >= s_.size()) fail("EOF while parsing a string");
        char c = s_[i_];
        if (c == '"') {
            ++i_;
            return;
        }
        if (c != '\\') fail("control character in a string");
        ++i_;
        if (i_ >= s_.size()) fail("EOF while parsing a string");
        char e = s_[i_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Reads exactly four hex digits, shifting in four bits for each, and leaves the
                // position after them.
                auto hex4 = [&]() -> uint32_t {
                    if (i_ + 4 > s_.size()) fail("EOF while parsing a string");
                    uint32_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        char h = s_[i_++];
                        v <<= 4;
                        if (h >= '0' && h <= '9')
                            v |= static_cast<uint32_t>(h - '0');
                        else if (h >= 'a' && h <= 'f')
                            v |= static_cast<uint32_t>(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F')
                            v |= static_cast<uint32_t>(h - 'A' + 10);
                        else
                            fail("invalid escape");
                    }
                    return v;
                };
                uint32_t cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in a string");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                        fail("lone leading surrogate in a string");
                    i_ += 2;
                    uint32_t lo = hex4();
                    if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in a string");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: fail("invalid escape");
        }
    }
}

// Scans ahead with `j` and leaves `i_` at the quotation mark until the string proves plain. On an
// escape, a control character or a missing end, string_into starts over from the same mark and
// either decodes the string or throws the fitting error.
std::string_view JsonReader::string_view_or(std::string& scratch, bool& escaped) {
    // At the opening quotation mark: a string without escapes is a view of the document itself.
    size_t start = i_ + 1, j = start;
    while (j < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[j]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++j;
    }
    if (j < s_.size() && s_[j] == '"') {
        i_ = j + 1;
        escaped = false;
        return s_.substr(start, j - start);
    }
    scratch.clear();
    string_into(scratch);
    escaped = true;
    return scratch;
}

std::string JsonReader::string(std::string_view what) {
    if (peek() != '"') type_fail(what, "a string");
    std::string out;
    string_into(out);
    return out;
}

// The number at the position, by JSON's grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
std::string_view JsonReader::number_token(bool& integral) {
    size_t start = i_;
    // Tells how the number is written, not its value: `1.0` and `1e3` both count as not integral.
    integral = true;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !is_digit(s_[i_])) fail("invalid number");
    if (s_[i_] == '0') {
        ++i_;
        // JSON allows no leading zeros: `0` and `0.5` pass, `01` does not.
        if (i_ < s_.size() && is_digit(s_[i_])) fail("invalid number");
    } else {
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
        integral = false;
        ++i_;
        if (i_ >= s_.size() || !is_digit(s_[i_])) fail("invalid number");
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
        integral = false;
        ++i_;
        if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
        if (i_ >= s_.size() || !is_digit(s_[i_])) fail("invalid number");
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    // Ends at the first character that cannot continue the number. For `12x` the token is `12`,
    // and the `x` is left for whatever is read next.
    return s_.substr(start, i_ - start);
}

int64_t JsonReader::i64(std::string_view what) {
    char c = peek();
    if (!(is_digit(c) || c == '-')) type_fail(what, "a signed 64-bit integer");
    size_t at = i_;
    bool integral = false;
    std::string_view tok = number_token(integral);
    if (!integral) {
        // Back to the start of the number, since type_fail looks at the current position to name
        // what it found, here "a floating point number".
        i_ = at;
        type_fail(what, "a signed 64-bit integer");
    }
    int64_t v = 0;
    // The grammar is already checked, so what can fail here is the range: 9223372036854775807 is
    // read, one more is refused rather than wrapped.
    auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    if (ec != std::errc() || end != tok.data() + tok.size()) {
        i_ = at;  // a failure leaves the position at the value
        std::string head = what.empty() ? "number" : "`" + std::string(what) + "`";
        fail(head + " out of the signed 64-bit range");
    }
    return v;
}

// Takes integers as well as fractions, so `integral` is filled in but not consulted.
double JsonReader::number(std::string_view what) {
    char c = peek();
    if (!(is_digit(c) || c == '-')) type_fail(what, "a number");
    size_t at = i_;
    bool integral = false;
    std::string_view tok = number_token(integral);
    double v = 0;
    auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Too small to tell from zero is zero; too large for a 64-bit float is refused.
        size_t e = tok.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < tok.size() && tok[e + 1] == '-';
        if (!tiny) fail_at(at, "number out of range");
        return tok.front() == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc() || end != tok.data() + tok.size()) fail_at(at, "invalid number");
    return v;
}

bool JsonReader::boolean(std::string_view what) {
    char c = peek();
    // Near the end of the text substr returns a shorter piece, so a cut-off word compares unequal
    // instead of being read past the end.
    if (c == 't' && s_.substr(i_, 4) == "true") {
        i_ += 4;
        return true;
    }
    if (c == 'f' && s_.substr(i_, 5) == "false") {
        i_ += 5;
        return false;
    }
    type_fail(what, "a boolean");
}

// Lets a caller test for an optional value first and then read it with the method of its type. A
// word that starts with `n` but is not `null` throws rather than returning false.
bool JsonReader::null() {
    if (peek() == 'n') {
        if (s_.substr(i_, 4) != "null") fail("expected value");
        i_ += 4;
        return true;
    }
    return false;
}

// Goes through the same methods as a wanted value, so a dropped one must still be well formed and
// its levels count towards the depth bound. The callbacks call skip again for each member.
void JsonReader::skip() {
    switch (peek()) {
        case '{': object([this](std::string_view) { skip(); }); return;
        case '[': array([this] { skip(); }); return;
        case '"': {
            std::string scratch;
            bool escaped = false;
            string_view_or(scratch, escaped);
            return;
        }
        case 't':
        case 'f': boolean(); return;
        case 'n': null(); return;
        case '\0': fail("EOF while parsing a value");
        default:
            if (!(is_digit(s_[i_]) || s_[i_] == '-')) fail("expected value");
            number();
            return;
    }
}

void JsonReader::finish() {
    if (peek() != '\0') fail("trailing characters");
}

}  // namespace zuv
