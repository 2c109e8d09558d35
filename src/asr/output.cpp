/*
 * Turns the speech engine's text into values: a progress line into a fraction, and its JSON result
 * into a language and a list of timed words. whisper_output_parse walks the document with
 * JsonReader, collecting each item of "transcription" in a Segment through read_offsets and
 * read_token. Once the item has been read whole, segment_add makes it a word or joins it to the
 * word before, so the order of the items matters. Reader errors and missing fields leave by
 * JsonReadError, which becomes an AppError at the end.
 */
#include "asr/output.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include <unicode/uchar.h>

#include "lib/json_reader.hpp"
#include "lib/text.hpp"

namespace zuv::asr {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits], and nothing else.
bool decimal_grammar(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// 1500 ms gives 1500000 us. Beyond about 9.2e15 ms the product does not fit, and the nearest limit
// is returned in place of a signed overflow, which is undefined.
int64_t saturating_ms_to_us(int64_t ms) {
    int64_t us;
    if (__builtin_mul_overflow(ms, int64_t{1000}, &us))
        return ms < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return us;
}

// Decides whether a segment is a word or mere punctuation: "é", "7" and "½" count, "..." does not.
// Bytes that do not decode are stepped over one at a time, so the loop moves on through malformed
// UTF-8.
bool has_alphanumeric(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        size_t n = utf8_decode(s, i, cp);
        if (n == 0) {
            ++i;
            continue;
        }
        i += n;
        UChar32 c = static_cast<UChar32>(cp);
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
        int8_t t = u_charType(c);
        if (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER) return true;
    }
    return false;
}

// Matches "[MUSIC]" and "(laughs)", which segment_add drops, but not a mixed pair such as "(x]".
// The size test keeps front() and back() off an empty view.
bool bracketed(std::string_view t) {
    if (t.size() < 2) return false;
    return (t.front() == '(' && t.back() == ')') || (t.front() == '[' && t.back() == ']');
}

// One item of "transcription" as it is read, with offsets in milliseconds. The has_ flags tell a
// missing field from a real 0 or an empty text. p_sum and p_count build the mean of the token
// probabilities.
struct Segment {
    std::string text;
    bool has_text = false;
    int64_t from = 0, to = 0;
    bool has_offsets = false;
    double p_sum = 0;
    size_t p_count = 0;
};

// Both ends are required, in either order; other keys must still be skipped so that the reader
// moves past their values.
void read_offsets(JsonReader& r, Segment& seg) {
    bool has_from = false, has_to = false;
    r.object(
        [&](std::string_view key) {
            if (key == "from") {
                seg.from = r.i64("from");
                has_from = true;
            } else if (key == "to") {
                seg.to = r.i64("to");
                has_to = true;
            } else {
                r.skip();
            }
        },
        "offsets");
    if (!has_from) r.fail("missing field `from`");
    if (!has_to) r.fail("missing field `to`");
    seg.has_offsets = true;
}

void read_token(JsonReader& r, Segment& seg) {
    std::string text;
    bool has_text = false;
    std::optional<double> p;
    r.object(
        [&](std::string_view key) {
            if (key == "text") {
                text = r.string("text");
                has_text = true;
            } else if (key == "p") {
                // A null probability counts as none given: the token is left out of the mean
                // rather than pulling it towards 0.
                if (r.null())
                    p.reset();
                else
                    p = r.number("p");
            } else {
                r.skip();
            }
        },
        "tokens");
    if (!has_text) r.fail("missing field `text`");
    // Timing tokens ("[_BEG_]", "[_TT_42]") say nothing about how sure the engine was of the word.
    if (p && text.rfind("[_", 0) != 0) {
        seg.p_sum += *p;
        ++seg.p_count;
    }
}

// One segment into the word list: a new word, or punctuation joined to the word before it.
void segment_add(const Segment& seg, std::vector<index::SpeechWord>& words) {
    // Trimming serves the tests and the stored text; seg.text keeps its leading space, which is
    // looked at again below.
    std::string_view t = trim_white_space(seg.text);
    if (t.empty() || bracketed(t)) return;
    const int64_t start = saturating_ms_to_us(seg.from);
    // An end before the start is raised to the start, giving a word of zero length rather than a
    // negative one.
    const int64_t end = saturating_ms_to_us(std::max(seg.from, seg.to));
    // Punctuation at the very start has no word to join, so it becomes a word itself; this also
    // guarantees that words.back() below exists.
    if (has_alphanumeric(t) || words.empty()) {
        index::SpeechWord w;
        // A leading space marks the start of a new word and is kept as exactly one, so joining the
        // texts gives readable spacing. A piece without it continues the word before.
        w.text = (!seg.text.empty() && seg.text.front() == ' ') ? " " + std::string(t) : std::string(t);
        w.start = start;
        w.end = end;
        // Token values 0.9 and 0.7 give 0.8. With no usable token the word counts as certain,
        // which also avoids dividing by zero.
        w.prob = seg.p_count ? seg.p_sum / static_cast<double>(seg.p_count) : 1.0;
        words.push_back(std::move(w));
        return;
    }
    index::SpeechWord& last = words.back();
    // "Hello" at 0–400 ms followed by "!" at 400–450 ms becomes "Hello!" ending at 450000 us. The
    // word keeps its start and probability, and its end does not move back.
    last.text += t;
    last.end = std::max(last.end, end);
}

}  // namespace

// "progress =  42%" gives 0.42. A line without the key, or with anything but a number after it,
// gives nothing.
std::optional<double> whisper_progress_parse(std::string_view line) {
    constexpr std::string_view key = "progress =";
    size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    size_t next = rest.find(key);
    // When two reports share a line, the text is cut at the second key and the first number is
    // used.
    if (next != std::string_view::npos) rest = rest.substr(0, next);
    rest = trim_white_space(rest);
    while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
    rest = trim_white_space(rest);
    if (!decimal_grammar(rest)) return std::nullopt;

    // The sign is taken off by hand because std::from_chars does not accept a leading "+". The
    // grammar has already refused empty text, so front() has a character to read.
    bool negative = rest.front() == '-';
    if (rest.front() == '+' || rest.front() == '-') rest.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Beyond a 64-bit float: far above 100 % or indistinguishable from 0.
        size_t e = rest.find_first_of("eE");
        // "1e999" becomes infinity and ends as 1.0 after the clamp; "1e-999" becomes 0.
        bool tiny = e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] == '-';
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || end != rest.data() + rest.size()) {
        return std::nullopt;
    }
    if (negative) v = -v;
    // 150 gives 1.0 and -5 gives 0.0.
    return std::clamp(v / 100.0, 0.0, 1.0);
}

Result<WhisperOutput> whisper_output_parse(std::string_view text) {
    WhisperOutput out;
    // Stays "auto" when the result, or the language in it, is missing or null.
    out.language = "auto";
    try {
        JsonReader r(text);
        bool has_transcription = false;
        std::optional<std::string> language;
        r.object([&](std::string_view key) {
            if (key == "result") {
                if (r.null()) return;
                r.object(
                    [&](std::string_view k) {
                        if (k != "language") return r.skip();
                        if (r.null())
                            language.reset();
                        else
                            language = r.string("language");
                    },
                    "result");
            } else if (key == "transcription") {
                has_transcription = true;
                // If the key appears twice, the later list replaces the earlier one instead of
                // adding to it.
                out.words.clear();
                r.array(
                    [&] {
                        Segment seg;
                        r.object(
                            [&](std::string_view k) {
                                if (k == "offsets") {
                                    read_offsets(r, seg);
                                } else if (k == "text") {
                                    seg.text = r.string("text");
                                    seg.has_text = true;
                                } else if (k == "tokens") {
                                    r.array([&] { read_token(r, seg); }, "tokens");
                                } else {
                                    r.skip();
                                }
                            },
                            "transcription");
                        // Checked only after the whole item has been read, because its keys may
                        // come in any order.
                        if (!seg.has_offsets) r.fail("missing field `offsets`");
                        if (!seg.has_text) r.fail("missing field `text`");
                        segment_add(seg, out.words);
                    },
                    "transcription");
            } else {
                r.skip();
            }
        });
        // An empty list is a valid result with no words; only a missing one is an error.
        if (!has_transcription) r.fail("missing field `transcription`");
        r.finish();
        if (language) out.language = *language;
    } catch (const JsonReadError& e) {
        // Words gathered before the error are dropped: the caller gets either the whole result or
        // the error.
        return AppError::json(e.what());
    }
    return out;
}

}  // namespace zuv::asr
