/*
 * Pins the exact results of the shared helpers for paths, errors, time, text and outside JSON.
 * Each test feeds fixed inputs, in several cases from a table, straight to a free function or
 * factory and compares the returned value. Nothing is kept between tests, so they can run in any
 * order. Error texts are compared word for word or by their beginning, so a changed message in the
 * library shows up here.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"

using namespace zuv;

// The marker goes before the last dot: "clip.final.mov" splits into "clip.final" and ".mov". A
// name with no extension, or whose single dot leads it, gets ".part." at its end, so every result
// holds ".part." and can be searched for by that text.
TEST(PartPath, NamesTheTemporarySibling) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"settings.json", "settings.part.json"},
        {"clip.final.mov", "clip.final.part.mov"},
        {"model", "model.part."},
        {".hidden", ".hidden.part."},
        {"name.", "name.part."},
        {"/a/b/x.zip", "/a/b/x.part.zip"},
        {"/a/.cfg.json", "/a/.cfg.part.json"},
        {"ggml-small.bin", "ggml-small.part.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(part_path(c.in).string(), c.out) << c.in;
}

TEST(PartPath, InvalidBytesBecomeReplacementCharacters) {
    // The lone byte 0xFF is not UTF-8 and comes back as the three bytes of U+FFFD, while the
    // marker still lands before ".txt".
    EXPECT_EQ(part_path("/t/a\xff.txt").string(), "/t/a\xEF\xBF\xBD.part.txt");
}

TEST(AppError, TextsCarryTheirKindsPrefix) {
    EXPECT_EQ(app_error_display(AppError::cancelled()), "Cancelled");
    EXPECT_TRUE(AppError::cancelled().is_cancelled());
    // A message that merely reads the same is no cancellation.
    EXPECT_FALSE(app_error_message("Cancelled").is_cancelled());
    EXPECT_EQ(AppError::io("No such file or directory").display(), "file error: No such file or directory");
    EXPECT_EQ(AppError::database("disk I/O error").display(), "database error: disk I/O error");
    EXPECT_EQ(AppError::json("line 1, column 2").display(), "bad JSON: line 1, column 2");
    // Shell errors, plain messages and cancellation add no prefix, unlike the file, database and
    // JSON kinds.
    EXPECT_EQ(AppError::shell("unknown path").display(), "unknown path");
    // On its way to the page an error is a bare JSON string, not an object with fields.
    EXPECT_EQ(app_error_ipc(app_error_message("No project is open")), nlohmann::json("No project is open"));
}

TEST(AppError, IoFromAnErrorCodeUsesTheSystemsText) {
    // The text comes from the error code's own category, and must match what the string form above
    // produces.
    auto e = AppError::io(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(e.display(), "file error: No such file or directory");
}

TEST(Clock, BeforeTheEpochIsZero) {
    using namespace std::chrono;
    // Five seconds before the epoch would be -5000; the result is held at 0.
    EXPECT_EQ(unix_millis_of(system_clock::time_point(milliseconds(-5000))), 0);
    EXPECT_EQ(unix_millis_of(system_clock::time_point(milliseconds(1234567))), 1234567);
    int64_t now = unix_millis_now();
    EXPECT_GT(now, 1700000000000);  // a sane clock on the test machine
}

TEST(Text, TrimWhiteSpaceTakesUnicodeSpacesFromBothEndsOnly) {
    // Rows with broken bytes guard the backward scan: in "\xc2\xa0\xc2" the leading no-break space
    // goes, but the single 0xC2 at the end is no complete space and stays.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  plain\t\r\n", "plain"},
        {"\u00a0\u2003name\u3000\u202f", "name"},
        {"\u0085\u1680\u2028\u2029\u205f\u200a\v\f", ""},
        {"a\u00a0b", "a\u00a0b"},                                  // inside the text it stays
        {"\u200b zero width \u200b", "\u200b zero width \u200b"},  // U+200B is not white space
        {" \xff ", "\xff"},                                        // invalid bytes are not white space
        {"x \xe2\x80", "x \xe2\x80"},                              // a cut-off sequence at the end stays
        {"\xc2\xa0\xc2", "\xc2"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, Utf8LossyReplacesEachBadByte) {
    EXPECT_EQ(utf8_lossy("ok \u00e9\u4e2d\U0001F600"), "ok \u00e9\u4e2d\U0001F600");
    // One U+FFFD per byte, not per sequence: an overlong form gives two, an encoded surrogate
    // three, a value above U+10FFFF four and a cut-off sequence two.
    EXPECT_EQ(utf8_lossy("\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xe2\x82"),
              "\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD");
}

// An outside value in an error text: bounded, and showing what it holds rather than breaking or reordering
// the message around it.
TEST(Text, QuotedValuesAreCutAndTheirControlsWritten) {
    struct Case {
        // A std::string, because one input holds a NUL in its middle, where a C string would end.
        std::string in;
        std::string out;
    };
    // Exactly at the default limit: 200 characters pass unchanged, and the 201st is replaced by an
    // ellipsis.
    const std::string a200(200, 'a');
    const Case cases[] = {
        {"plain /home/u/clip.mp4", "plain /home/u/clip.mp4"},
        {"\u00e9\u4e2d\U0001F600", "\u00e9\u4e2d\U0001F600"},
        {std::string("a\0b", 3), "a\\u{0000}b"},
        {"evil\u202Egpj.exe", "evil\\u{202E}gpj.exe"},
        {"\u2066x\u2069\u200F\u061C", "\\u{2066}x\\u{2069}\\u{200F}\\u{061C}"},
        {"line\nnext\r\ttab\x7f\u0085\u2028", "line\\nnext\\r\\ttab\\u{007F}\\u{0085}\\u{2028}"},
        {"bad\xff\xc0", "bad\uFFFD\uFFFD"},
        {a200, a200},
        {a200 + "b", a200 + "\u2026"},
        {std::string(10'000'000, 'x'), std::string(200, 'x') + "\u2026"},
        {std::string(300, '\0'),
         [] {
             // The limit counts characters of the input, not of the output: 200 NULs become 200
             // escapes of eight characters each, then the ellipsis.
             std::string s;
             for (int i = 0; i < 200; ++i) s += "\\u{0000}";
             return s + "\u2026";
         }()},
        {std::string(199, 'e') + "\u00e9\u00e9", std::string(199, 'e') + "\u00e9\u2026"},  // characters, not bytes
    };
    // Prints at most 40 bytes of the input, as one row is ten million long.
    for (const auto& c : cases) EXPECT_EQ(zuv::quoted_value(c.in), c.out) << c.in.substr(0, 40);
    EXPECT_EQ(zuv::quoted_value("abcdef", 3), "abc\u2026");
}

// The one reader for JSON from outside: one clean value, no key twice (also when spelled with escapes),
// integers kept whole, numbers beyond a double, broken strings and deep nesting refused.
TEST(JsonRead, RefusesWhatIsNotOneCleanValue) {
    // Folds both outcomes into one string, so acceptance and the full error text are checked the
    // same way.
    auto read = [](const std::string& text) -> std::string {
        auto r = zuv::json_read(text);
        return r.ok() ? "ok" : r.error().display();
    };
    // 1e-400 is too small for a double but is accepted, whereas 1e400 below is refused.
    EXPECT_EQ(read(" {\"a\": [1, 2.5, -0, 1e-400, \"\\ud83d\\ude00\", null, true]}\n"), "ok");
    // rfind with position 0 tests for a prefix, leaving the rest of the parser's wording open.
    EXPECT_EQ(read("{\"a\": 1}\n x").rfind("bad JSON: line 2, column 2: syntax error while parsing value", 0), 0u);
    // The column is that of the second key's closing quote, where the whole key is known.
    EXPECT_EQ(read("{\"a\": {\"b\": 1, \"b\": 2}}"), "bad JSON: line 1, column 18: duplicate field `b`");
    EXPECT_EQ(read("{\"ab\": 1, \"\\u0061b\": 2}"), "bad JSON: line 1, column 19: duplicate field `ab`");
    EXPECT_EQ(read("{\"\\u0061b\": 1, \"ab\": 2}"), "bad JSON: line 1, column 19: duplicate field `ab`");
    EXPECT_EQ(read("[1e400]"), "bad JSON: line 1, column 6: number overflow parsing '1e400'");
    EXPECT_EQ(read("[01]").rfind("bad JSON: line 1, column 3: syntax error while parsing array", 0), 0u);
    EXPECT_EQ(read("[NaN]").rfind("bad JSON: line 1, column 2: syntax error while parsing value - invalid literal", 0),
              0u);
    // Column 9 is the closing quote, met where the second half of the surrogate pair had to
    // follow.
    EXPECT_EQ(read("[\"\\ud800\"]")
                  .rfind("bad JSON: line 1, column 9: syntax error while parsing value - invalid string: surrogate", 0),
              0u);
    EXPECT_EQ(
        read("[\"a\tb\"]")
            .rfind("bad JSON: line 1, column 4: syntax error while parsing value - invalid string: control character",
                   0),
        0u);
    EXPECT_EQ(read("{\"a\": 1"),
              "bad JSON: line 1, column 8: syntax error while parsing object - unexpected end of input; expected '}'");
    // The 129th opening bracket is refused at once, before any closing bracket is read.
    EXPECT_EQ(read(std::string(300, '[') + std::string(300, ']')),
              "bad JSON: line 1, column 129: more than 128 levels of nesting");
    // The parser's reason quotes the token it was reading, whatever its length and content: bounded here.
    const std::string huge = "[\"" + std::string(10'000'000, 'x') + "\u202E\x01\"]";
    const std::string refused = read(huge);
    EXPECT_LT(refused.size(), 500u) << refused.substr(0, 500);
    EXPECT_NE(refused.find("invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: "
                           "'\"xxx"),
              std::string::npos)
        << refused;
    // Five bytes: "x", the three of the ellipsis and the closing quote.
    EXPECT_EQ(refused.substr(refused.size() - 5), "x\u2026'") << refused;
    EXPECT_LT(read("[1" + std::string(1'000'000, '0') + "e400]").size(), 500u);
    const std::string key = "{\"k\u202E\": 1, \"k\u202E\": 2}";
    // Columns count bytes: U+202E takes three in each key, giving 18 where counting characters
    // would give 14.
    EXPECT_EQ(read(key), "bad JSON: line 1, column 18: duplicate field `k\\u{202E}`");

    auto ints = zuv::json_read("[9223372036854775807, -9223372036854775808, 9223372036854775808, 1.0, 1e3]");
    ASSERT_TRUE(ints.ok());
    const auto& v = ints.value();
    EXPECT_TRUE(v[0].is_number_integer() && v[0].get<int64_t>() == 9223372036854775807);
    EXPECT_TRUE(v[1].is_number_integer() && v[1].get<int64_t>() == std::numeric_limits<int64_t>::min());
    // 2^63 is one above the signed maximum, so it has to be held as unsigned to stay exact.
    EXPECT_TRUE(v[2].is_number_unsigned() && v[2].get<uint64_t>() == 9223372036854775808ull);
    EXPECT_TRUE(v[3].is_number_float());
    EXPECT_TRUE(v[4].is_number_float());
}
