// Speech recognition's pure pieces and its catalogue: the strict JSON reader, the engine's progress lines
// and output, the catalogue commands, and the model and engine choice over real files in a private XDG
// data folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "asr/catalogue.hpp"
#include "asr/choice.hpp"
#include "asr/output.hpp"
#include "index/transcript.hpp"
#include "lib/json_reader.hpp"
#include "support/command_host.hpp"
#include "support/speech_home.hpp"

namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::asr;
using zuv::testing::SpeechHome;
using zuv::testing::write_bytes;

// ---- progress lines ------------------------------------------------------------------------------------

TEST(WhisperProgress, LinesToFractions) {
    // The prefix ends in a single space, so each case adds only its own number. Between them the
    // cases fix the rules: the fraction is the percentage over 100, held to 0 through 1, so 150%
    // gives 1.0 and -3% gives 0.0. Spaces may stand around the number and the percent sign may be
    // doubled, but a space inside the number, hex, nan, inf or an exponent without digits gives no
    // value at all.
    const std::string p = "whisper_print_progress_callback: progress = ";
    struct Case {
        std::string line;
        std::optional<double> want;
    } cases[] = {
        {"whisper_print_progress_callback: progress =  42%", 0.42},
        {p + "100%", 1.0},
        {p + "150%", 1.0},
        {p + "-3%", 0.0},
        {p + "42%%", 0.42},
        {p + " 7.5 % ", 0.075},
        {p + "+40%", 0.4},
        {p + ".5%", 0.005},
        {p + "1e1%", 0.1},
        {p + "1e999%", 1.0},
        {p + "1e-999%", 0.0},
        {"progress =", std::nullopt},
        {p + "42% progress = 50%", 0.42},
        {"whisper_full: no percentage here", std::nullopt},
        {p + "4 2%", std::nullopt},
        {p + "nan%", std::nullopt},
        {p + "inf%", std::nullopt},
        {p + "infinity", std::nullopt},
        {p + "0x1A%", std::nullopt},
        {p + "1e%", std::nullopt},
        {p + ".%", std::nullopt},
        {p + "%", std::nullopt},
        {p + "40%\xEF\xBF\xBD", std::nullopt},
    };
    // When a line holds two percentages the first one counts: "42% progress = 50%" gives 0.42. A
    // huge exponent is held to 1.0 and a vanishing one to 0.0, so neither is treated as
    // unreadable.
    for (const auto& c : cases) {
        auto got = whisper_progress_parse(c.line);
        // This has to be an ASSERT: once both sides agree on having a value, reading the wanted
        // optional below is valid whenever the parsed one is set.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
        if (got) {
            // Dividing by 100 may leave a last-bit difference, so the comparison allows a few
            // units in the last place.
            EXPECT_DOUBLE_EQ(*got, *c.want) << c.line;
        }
    }
}

// ---- the strict reader ---------------------------------------------------------------------------------

TEST(JsonReader, RefusesWhatIsNotOneCleanValue) {
    // Reads one whole value with skip, then lets finish refuse anything but whitespace after it.
    // Errors come back as text, so each case also pins the line and column, both counted from 1.
    auto read_all = [](const std::string& text) -> std::string {
        try {
            JsonReader r(text);
            r.skip();
            r.finish();
            return "ok";
        } catch (const JsonReadError& e) {
            return e.what();
        }
    };
    EXPECT_EQ(read_all(" {\"a\": [1, 2.5, -0, 1e-400, \"\\ud83d\\ude00\", null, true]}\n"), "ok");
    EXPECT_EQ(read_all("{\"a\": 1}\n x"), "trailing characters at line 2 column 2");
    // A repeated key is an error even in a nested object, and the position is the opening quote of
    // the second key: column 16 here.
    EXPECT_EQ(read_all("{\"a\": {\"b\": 1, \"b\": 2}}"), "duplicate field `b` at line 1 column 16");
    EXPECT_EQ(read_all("{\"ab\": 1, \"\\u0061b\": 2}"), "duplicate field `ab` at line 1 column 11");
    EXPECT_EQ(read_all("{\"\\u0061b\": 1, \"ab\": 2}"), "duplicate field `ab` at line 1 column 16");
    EXPECT_EQ(read_all("[1e400]"), "number out of range at line 1 column 2");
    // The column is that of the digit after the leading zero, the first character that can't
    // belong to the number.
    EXPECT_EQ(read_all("[01]"), "invalid number at line 1 column 3");
    EXPECT_EQ(read_all("[NaN]"), "expected value at line 1 column 2");
    // The position is the closing quote, where the second half of the pair would have had to
    // begin.
    EXPECT_EQ(read_all("[\"\\ud800\"]"), "lone leading surrogate in a string at line 1 column 9");
    EXPECT_EQ(read_all("[\"a\tb\"]"), "control character in a string at line 1 column 4");
    // Input that stops early is reported one column past its last character: the text has 7
    // characters, so column 8.
    EXPECT_EQ(read_all("{\"a\": 1"), "EOF while parsing an object at line 1 column 8");
    // 256 nested lists are accepted and the 257th opening bracket is refused, which bounds the
    // depth however long the input is.
    EXPECT_EQ(read_all(std::string(300, '[') + std::string(300, ']')), "recursion limit exceeded at line 1 column 257");

    // The first two numbers are the exact ends of the signed 64-bit range and the third is one
    // past the top. 1.0 and 1e3 are whole in value but written as floating point, and the form
    // decides.
    JsonReader ints("[9223372036854775807, -9223372036854775808, 9223372036854775808, 1.0, 1e3]");
    std::vector<std::string> got;
    ints.array([&] {
        try {
            got.push_back(std::to_string(ints.i64("n")));
        } catch (const JsonReadError& e) {
            got.push_back(e.what());
            // A refused number is still unread when i64 throws, so it has to be skipped here.
            // Without this the list would meet the same number again where it expects a comma or
            // the closing bracket.
            ints.skip();
        }
    });
    EXPECT_EQ(
        got,
        (std::vector<std::string>{
            "9223372036854775807", "-9223372036854775808", "`n` out of the signed 64-bit range at line 1 column 45",
            "invalid type for `n`: a floating point number, expected a signed 64-bit integer at line 1 column 66",
            "invalid type for `n`: a floating point number, expected a signed 64-bit integer at line 1 column 71"}));
}

// ---- engine output -------------------------------------------------------------------------------------

namespace {

// A document in the engine's layout: tab-indented, each segment with its timing tokens around the text.
std::string doc(const std::vector<std::string>& segments,
                const std::string& result = R"("result": {"language": "en"},)") {
    std::string out = "{\n\t\"systeminfo\": \"AVX = 1\",\n\t" + result + "\n\t\"transcription\": [";
    // The comma goes before each segment except the first, since JSON allows none after the last.
    for (size_t i = 0; i < segments.size(); ++i) out += (i ? ",\n\t\t" : "\n\t\t") + segments[i];
    return out + "\n\t]\n}\n";
}

// Times are in milliseconds and are written only to the offsets. The timestamps stay at zero for
// every segment, so a parser that read them instead would fail the tests.
std::string seg(long long from, long long to, const std::string& text, const std::string& tokens = "") {
    // Going through the JSON library escapes tabs and quotes in the text. The tokens, in contrast,
    // are pasted raw and must already be valid JSON.
    const std::string text_json = nlohmann::json(text).dump();
    return "{\"timestamps\": {\"from\": \"00:00:00,000\", \"to\": \"00:00:00,000\"}, \"offsets\": {\"from\": " +
           std::to_string(from) + ", \"to\": " + std::to_string(to) + "}, \"text\": " + text_json +
           (tokens.empty() ? "" : ", \"tokens\": [" + tokens + "]") + "}";
}

// Puts all words on one line as [text|start|end], with times in microseconds. The brackets make a
// leading space visible, which matters because words keep theirs.
std::string words_of(const WhisperOutput& o) {
    std::string s;
    for (const auto& w : o.words) s += "[" + w.text + "|" + std::to_string(w.start) + "|" + std::to_string(w.end) + "]";
    return s;
}

}  // namespace

// A segment with a letter or digit, in any of the scripts tried, starts a new word; one of bare
// punctuation is added to the word before and extends its end. " Hello" at 0 to 400 ms and "," at
// 400 to 450 ms give " Hello," from 0 to 450000 microseconds. Punctuation with no word before it
// becomes a word of its own.
TEST(WhisperOutput, SegmentsBecomeWords) {
    // Only a segment wrapped in a full pair of brackets or parentheses is dropped, so " [" on its
    // own joins " wow" and loses its space. A word keeps a leading space but not a leading tab.
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        std::string want;
    } cases[] = {
        {"punctuation joins the word before it",
         {seg(0, 400, " Hello"), seg(400, 450, ","), seg(500, 900, " world"), seg(900, 950, ".")},
         "[ Hello,|0|450000][ world.|500000|950000]"},
        {"a first segment of punctuation is a word",
         {seg(0, 10, "..."), seg(20, 30, " ok")},
         "[...|0|10000][ ok|20000|30000]"},
        {"bracketed and parenthesised segments are skipped",
         {seg(0, 10, " [x y]"), seg(10, 20, " (z)"), seg(20, 30, " [_BEG_]"), seg(30, 40, " yes")},
         "[ yes|30000|40000]"},
        {"a lone bracket is punctuation",
         {seg(0, 10, " wow"), seg(10, 20, " ["), seg(20, 30, "!")},
         "[ wow[!|0|30000]"},
        {"digits and other scripts are words",
         {seg(0, 10, " 2024"), seg(10, 20, " é"), seg(20, 30, " नमस्ते"), seg(30, 31, "।")},
         "[ 2024|0|10000][ é|10000|20000][ नमस्ते।|20000|31000]"},
        {"empty and blank segments are skipped",
         {seg(0, 10, ""), seg(10, 20, "  \t "), seg(20, 30, "\tTab")},
         "[Tab|20000|30000]"},
        {"an end before the start is the start", {seg(1200, 1100, " back")}, "[ back|1200000|1200000]"},
        {"offsets at the ends of 64 bits saturate",
         {seg(std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), " far"),
          seg(9223372036854775, 9223372036854776, " edge")},
         "[ far|-9223372036854775808|9223372036854775807][ edge|9223372036854775000|9223372036854775807]"},
        {"punctuation never moves an end back", {seg(0, 900, " long"), seg(100, 200, ".")}, "[ long.|0|900000]"},
    };
    // The saturating case turns on the factor of 1000: 9223372036854775 ms still fits as
    // 9223372036854775000, but one millisecond more would overflow and is held at the largest
    // 64-bit value. Where punctuation ends earlier than its word, the later end stays: 900 ms
    // against 200 ms gives 900000.
    for (const auto& c : cases) {
        auto out = whisper_output_parse(doc(c.segments));
        ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().display();
        EXPECT_EQ(words_of(*out), c.want) << c.name;
    }
}

// Marker tokens such as [_BEG_] are left out of the mean, so 0.9, 0.8 and 0.5 with markers on both
// sides give 0.8, while 0.5 and 0.75 from two real tokens give 0.625. A lone "[" is a real token.
// With no usable probability the word gets 1.0, and a value above 1 is passed through unclamped.
TEST(WhisperOutput, ProbabilityIsTheMeanOfTheWordsOwnTokens) {
    // An empty probability leaves the key out, while the text null writes a JSON null; both forms
    // have to be accepted. The id and t_dtw keys show that extra fields do no harm.
    auto tok = [](const std::string& text, const std::string& p) {
        return "{\"text\": \"" + text + "\", \"id\": 1" + (p.empty() ? "" : ", \"p\": " + p) + ", \"t_dtw\": -1}";
    };
    struct Case {
        std::string tokens;
        double want;
    } cases[] = {
        {tok("[_a]", "0.9") + "," + tok(" Hello", "0.8") + "," + tok("[_b]", "0.5"), 0.8},
        {tok(" He", "0.5") + "," + tok("llo", "0.75"), 0.625},
        {tok("[_BEG_]", "0.9") + "," + tok("[_TT_5]", "0.1"), 1.0},
        {tok(" Hello", "") + "," + tok(" x", "null"), 1.0},
        {"", 1.0},
        {tok("[", "0.25"), 0.25},
        {tok(" x", "1.5"), 1.5},
    };
    for (const auto& c : cases) {
        // The segment text stays the same whatever the tokens say, so there is exactly one word
        // and only its probability varies.
        auto out = whisper_output_parse(doc({seg(0, 10, " Hello", c.tokens)}));
        ASSERT_TRUE(out.ok()) << c.tokens << ": " << out.error().display();
        ASSERT_EQ(out->words.size(), 1u);
        EXPECT_DOUBLE_EQ(out->words[0].prob, c.want) << c.tokens;
    }
}

TEST(WhisperOutput, LanguageAndBadDocuments) {
    // Returns the language and the number of words, or the error text, so that one string
    // comparison covers both outcomes.
    auto language = [](const std::string& result) {
        auto out = whisper_output_parse(doc({}, result));
        return out.ok() ? out->language + "/" + std::to_string(out->words.size()) : out.error().display();
    };
    EXPECT_EQ(language(R"("result": {"language": "hi"},)"), "hi/0");
    // A result that is missing, null, or without a usable language is no error: the language falls
    // back to auto.
    EXPECT_EQ(language(""), "auto/0");
    EXPECT_EQ(language(R"("result": null,)"), "auto/0");
    EXPECT_EQ(language(R"("result": {},)"), "auto/0");
    EXPECT_EQ(language(R"("result": {"language": null},)"), "auto/0");
    EXPECT_EQ(language(R"("result": {"language": ""},)"), "/0");

    auto failure = [](const std::string& text) {
        auto out = whisper_output_parse(text);
        return out.ok() ? std::string("parsed") : out.error().display();
    };
    EXPECT_EQ(failure("{\n\t\"result\": {\"language\": \"en\"}\n}"),
              "bad JSON: missing field `transcription` at line 3 column 2");
    EXPECT_EQ(failure(doc({}) + "}"), "bad JSON: trailing characters at line 7 column 1");
    EXPECT_EQ(failure("{\"transcription\": [], \"transcription\": []}"),
              "bad JSON: duplicate field `transcription` at line 1 column 23");
    EXPECT_EQ(
        failure("{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 1}, \"text\": \"a\", \"text\": \"b\"}]}"),
        "bad JSON: duplicate field `text` at line 1 column 67");
    // A value of the wrong type is reported where the value starts, unlike a missing field, which
    // is reported after its object.
    EXPECT_EQ(failure("{\"transcription\": {}}"),
              "bad JSON: invalid type for `transcription`: an object, expected a list at line 1 column 19");
    EXPECT_EQ(failure("{\"transcription\": [{\"text\": \"a\"}]}"),
              "bad JSON: missing field `offsets` at line 1 column 33");
    EXPECT_EQ(failure("{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 1}}]}"),
              "bad JSON: missing field `text` at line 1 column 53");
    EXPECT_EQ(failure("{\"transcription\": [{\"offsets\": {\"from\": 0.5, \"to\": 1}, \"text\": \"a\"}]}"),
              "bad JSON: invalid type for `from`: a floating point number, expected a signed 64-bit integer at line 1 "
              "column 41");
    // Tokens are checked as strictly as segments: one that has a probability but no text fails the
    // whole document.
    EXPECT_EQ(failure("{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 1}, \"text\": \"a\", \"tokens\": "
                      "[{\"p\": 1}]}]}"),
              "bad JSON: missing field `text` at line 1 column 86");
    EXPECT_EQ(failure("{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 1}, \"text\": 7}]}"),
              "bad JSON: invalid type for `text`: an integer, expected a string at line 1 column 62");
    EXPECT_EQ(failure(""), "bad JSON: unexpected end of input, expected an object at line 1 column 1");
    EXPECT_EQ(failure("\xEF\xBF\xBD"), "bad JSON: expected value at line 1 column 1");
}

TEST(WhisperOutput, HindiDandaAndPausesEndSentences) {
    // Five segments make four words, because the danda joins the first. The gap after it is only
    // 80 ms, so it is the danda that ends that sentence, while the 900 ms between 800 and 1700
    // ends the second.
    auto out = whisper_output_parse(doc(
        {seg(0, 300, " नमस्ते"), seg(300, 320, "।"), seg(400, 600, " आप"), seg(600, 800, " कैसे"), seg(1700, 1900, " हैं")}));
    ASSERT_TRUE(out.ok());
    auto ranges = index::sentence_ranges(out->words);
    ASSERT_EQ(ranges.size(), 3u);
    // Both ends of a range are word indexes and are inclusive, so {0, 0} is a sentence of one
    // word.
    EXPECT_EQ(ranges[0], (index::SentenceRange{0, 0}));
    EXPECT_EQ(ranges[1], (index::SentenceRange{1, 2}));  // a pause of 0.9 s before the last word
    // The sentence text drops the leading space that the word itself keeps.
    EXPECT_EQ(index::sentence_text(std::span(out->words).subspan(0, 1)), "नमस्ते।");
}

// ---- catalogue -----------------------------------------------------------------------------------------

TEST(AsrCatalogue, NothingInstalledAnswersTheFourEntriesInOrder) {
    SpeechHome home;
    state::AppState state;
    zuv::testing::CommandHost host(state);
    // Each entry ends with whether this build can download it and where it goes when placed by hand.
    auto tail = [&](std::size_t i) {
        const AsrDownload& d = asr_downloads()[i];
        // Both the address and the checksum must be set; an entry with only one of them is offered
        // for installing by hand only.
        const bool downloadable = !d.url.empty() && !d.sha256.empty();
        return std::string(R"~(,"installed":false,"downloadable":)~") + (downloadable ? "true" : "false") +
               R"~(,"installPath":)~" + nlohmann::json(asr_install_path(home.root(), d).string()).dump() + "}";
    };
    // The whole reply is compared as text, so the order of the entries and of their keys is fixed
    // too. The raw strings need the ~ delimiter because labels such as "(any processor)" contain a
    // parenthesis followed by a quote, which would end a plain raw string.
    EXPECT_EQ(
        host.frame("asr_status"),
        R"~({"id":1,"ok":[)~"
        R"~({"id":"engine-cpu","label":"Speech engine (any processor)","kind":"engine","sizeBytes":)~" +
            std::to_string(asr_downloads()[0].size) + tail(0) +
            R"~(,{"id":"engine-gpu","label":"Speech engine for NVIDIA graphics cards","kind":"engine","sizeBytes":)~" +
            std::to_string(asr_downloads()[1].size) + tail(1) +
            R"~(,{"id":"model-small","label":"Small model (fast, English-first)","kind":"model","sizeBytes":487601967)~" +
            tail(2) +
            R"~(,{"id":"model-large-v3-turbo","label":"Large turbo model (best for Hindi and Hinglish)","kind":"model","sizeBytes":574041195)~" +
            tail(3) + "]}");
    // The default build settings keep the sizes the release pages list.
    EXPECT_EQ(asr_downloads()[0].size, 8573270u);
    EXPECT_EQ(asr_downloads()[1].size, 272982859u);
    for (const auto& d : asr_downloads()) {
        // A SHA-256 digest is 32 bytes, hence 64 characters when written in hex.
        EXPECT_TRUE(d.sha256.empty() || d.sha256.size() == 64) << d.id;
    }
    // An engine installs as a folder, a model as a single file.
    EXPECT_EQ(asr_install_path(home.root(), *asr_lookup("engine-gpu")), home.root() / "engines/gpu");
    EXPECT_EQ(asr_install_path(home.root(), *asr_lookup("model-large-v3-turbo")),
              home.root() / "models/ggml-large-v3-turbo-q5_0.bin");
    // Ids match exactly: neither letter case nor a leading space is forgiven, and the message
    // quotes the id as it was given.
    EXPECT_EQ(asr_lookup("Model-small").error().display(), "Unknown download: Model-small");
    EXPECT_EQ(asr_lookup(" model-small").error().display(), "Unknown download:  model-small");
    // An id from the page is quoted bounded, its controls written out.
    EXPECT_EQ(asr_lookup(std::string(300, 'm') + "\n").error().display(),
              "Unknown download: " + std::string(200, 'm') + "…");
    // U+202E reverses the direction of the text after it, so printed raw it could make the message
    // read differently from what it holds.
    EXPECT_EQ(asr_lookup("a\u202Eb").error().display(), "Unknown download: a\\u{202E}b");
}

TEST(AsrCatalogue, InstalledFlagsFollowTheFiles) {
    SpeechHome home;
    // Gives one digit per entry in catalogue order: processor engine, graphics engine, small
    // model, large model. "0110" therefore means the graphics engine and the small model.
    auto installed = [&] {
        std::string s;
        for (const auto& item : asr_status()) s += item.installed ? '1' : '0';
        return s;
    };
    EXPECT_EQ(installed(), "0000");
    home.model_place("ggml-small.bin", 0);                                   // an empty file is no model
    fs::create_directories(home.models() / "ggml-large-v3-turbo-q5_0.bin");  // nor a folder
    fs::create_directories(home.engines() / "cpu" / "whisper-cli");          // a folder named like the program
    write_bytes(home.engines() / "gpu" / "README", "x");
    EXPECT_EQ(installed(), "0000");

    home.model_place("ggml-small.bin", 10);
    // The program is found in a subfolder, in any letter case and with the .exe ending.
    write_bytes(home.engines() / "gpu" / "Release" / "WHISPER-CLI.EXE", "x");
    EXPECT_EQ(installed(), "0110");
    // The folder named whisper-cli made earlier is not a match itself but is still searched, and
    // the real program lies two levels below it. The large model stays at 0 because a folder still
    // sits at its path.
    write_bytes(home.engines() / "cpu" / "whisper-cli" / "bin" / "whisper-cli", "x");
    EXPECT_EQ(installed(), "1110");
}

TEST(AsrCatalogue, ProgramSearchOrderAndLinkLoops) {
    SpeechHome home;
    const fs::path e = home.engines() / "cpu";
    // This nested copy would be returned if subfolders were searched before the folder's own
    // files.
    write_bytes(e / "a" / "whisper-cli", "x");
    write_bytes(e / "whisper-cli.exe", "x");
    EXPECT_EQ(whisper_cli_find(e), e / "whisper-cli.exe");  // the folder's own files win

    // A link back to an ancestor must not be searched for ever; the program further on is still found.
    const fs::path l = home.engines() / "loop";
    fs::create_directories(l / "sub");
    // This link leads back to the top, and the next one, whose relative target is resolved from
    // the loop folder, gives a second way into sub. Followed blindly, the paths never end.
    fs::create_directory_symlink(l, l / "sub" / "again");
    fs::create_directory_symlink("sub", l / "up");
    EXPECT_EQ(whisper_cli_find(l), std::nullopt);
    write_bytes(l / "sub" / "deeper" / "whisper-cli", "x");
    auto found = whisper_cli_find(l);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->filename(), "whisper-cli");
    // The program can be reached through sub or through the link up, so the test compares the file
    // itself and not the spelling of its path.
    EXPECT_TRUE(fs::equivalent(*found, l / "sub" / "deeper" / "whisper-cli"));

    // A link to the program is a match.
    const fs::path k = home.engines() / "linked";
    fs::create_directories(k / "other");
    fs::create_symlink(l / "sub" / "deeper" / "whisper-cli", k / "whisper-cli");
    // The path returned is that of the link, not of the file it leads to.
    EXPECT_EQ(whisper_cli_find(k), k / "whisper-cli");
    EXPECT_EQ(whisper_cli_find(home.engines() / "missing"), std::nullopt);
    EXPECT_EQ(whisper_cli_find(k / "whisper-cli"), std::nullopt);  // not a folder
}

TEST(AsrCatalogue, RemoveDeletesOnlyTheInstallPath) {
    SpeechHome home;
    state::AppState state;
    zuv::testing::CommandHost host(state);
    // Removing something that isn't installed succeeds with the same null reply as a real removal,
    // so a caller can repeat it freely.
    EXPECT_EQ(host.reply("asr_remove", {{"id", "engine-cpu"}}), "null");  // nothing there
    EXPECT_EQ(host.reply("asr_remove", {{"id", "Model-small"}}), "err: Unknown download: Model-small");
    EXPECT_EQ(host.reply("asr_remove", nlohmann::json::object()),
              "err: invalid args `id` for command `asr_remove`: missing required key");

    write_bytes(home.engines() / "cpu" / "bin" / "whisper-cli", "x");
    // These neighbours begin with the name of the install path. They must outlive the removal,
    // which would fail if names were matched by prefix.
    write_bytes(home.engines() / "cpu.part.zip", "z");
    fs::create_directories(home.engines() / "cpu.new");
    home.model_place("ggml-small.bin");
    home.model_place("ggml-small.part.bin");
    EXPECT_EQ(host.reply("asr_remove", {{"id", "engine-cpu"}}), "null");
    EXPECT_EQ(host.reply("asr_remove", {{"id", "model-small"}}), "null");
    EXPECT_FALSE(fs::exists(home.engines() / "cpu"));
    EXPECT_FALSE(fs::exists(home.models() / "ggml-small.bin"));
    EXPECT_TRUE(fs::exists(home.engines() / "cpu.part.zip"));
    EXPECT_TRUE(fs::exists(home.engines() / "cpu.new"));
    EXPECT_TRUE(fs::exists(home.models() / "ggml-small.part.bin"));

    // A link at the install path goes; the folder it points to stays whole.
    const fs::path elsewhere = home.base() / "my-build";
    write_bytes(elsewhere / "whisper-cli", "x");
    fs::create_directories(home.engines());
    fs::create_directory_symlink(elsewhere, home.engines() / "gpu");
    EXPECT_EQ(host.reply("asr_remove", {{"id", "engine-gpu"}}), "null");
    // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
    // link left dangling from one that is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.engines() / "gpu")));
    EXPECT_TRUE(fs::exists(elsewhere / "whisper-cli"));
}

// ---- model and engine choice ---------------------------------------------------------------------------

TEST(AsrChoice, CatalogueModelsFirstThenTheScan) {
    SpeechHome home;
    const AsrDownload small = *asr_lookup("model-small");
    const AsrDownload large = *asr_lookup("model-large-v3-turbo");
    // Gives the chosen model's name and file, or the error text, so each step below is one
    // comparison as files are added to the same folder.
    auto pick = [&](const AsrDownload& want) {
        auto c = asr_model_find(home.root(), want, home.models());
        return c.ok() ? c->name + " @ " + c->file.filename().string() : c.error().display();
    };
    // The opening of the message is the same in each case; the words after the colon say what was
    // found: no folder, an empty one, or files with their sizes.
    const std::string lead =
        "No speech model found. Click Transcribe to download one, or get it in Preferences → AI. (Zuv looked in " +
        home.models().string() + ": ";
    EXPECT_EQ(pick(large), lead + "that folder doesn't exist yet.)");
    fs::create_directories(home.models());
    EXPECT_EQ(pick(large), lead + "it's empty.)");
    home.model_place("ggml-small.bin", 0);
    EXPECT_EQ(pick(large), lead + "it only has ggml-small.bin (0 bytes).)");
    fs::create_directories(home.models() / "ggml-x.bin");  // a folder counts as 0 bytes and is never a model
    // Together with the two files below, this shows what the scan turns down: a partial download,
    // an ending after .bin, and a name that doesn't start with ggml-. They are still listed in the
    // message.
    home.model_place("ggml-small.part.bin", 500);          // an unverified download is never a model
    home.model_place("ggml-base.bin.txt", 300);
    home.model_place("base.bin", 300);
    auto c = asr_model_find(home.root(), large, home.models());
    ASSERT_FALSE(c.ok());
    const std::string msg = c.error().display();
    EXPECT_NE(msg.find("ggml-x.bin (0 bytes)"), std::string::npos) << msg;
    EXPECT_NE(msg.find("ggml-small.part.bin (500 bytes)"), std::string::npos) << msg;
    EXPECT_NE(msg.find("base.bin (300 bytes)"), std::string::npos) << msg;

    // The scan ignores letter case in both the prefix and the ending. Of the two candidates this
    // one is both the larger and the first by name.
    home.model_place("GGML-Base.BIN", 148);
    home.model_place("ggml-tiny.bin", 75);
    auto scanned = asr_model_find(home.root(), large, home.models());
    ASSERT_TRUE(scanned.ok());
    EXPECT_EQ(scanned->file, home.models() / "GGML-Base.BIN");
    // A scanned model has no catalogue name, so its full path serves as the name.
    EXPECT_EQ(scanned->name, (home.models() / "GGML-Base.BIN").string());

    home.model_place("ggml-small.bin", 10);
    // The large model was asked for, yet an installed catalogue model of another kind is preferred
    // to anything the scan finds.
    EXPECT_EQ(pick(large), "small @ ggml-small.bin");
    home.model_place("ggml-large-v3-turbo-q5_0.bin", 10);
    EXPECT_EQ(pick(large), "large-v3-turbo @ ggml-large-v3-turbo-q5_0.bin");
    EXPECT_EQ(pick(small), "small @ ggml-small.bin");
}

TEST(AsrChoice, UnreadableModelsFolderIsDescribed) {
    // The superuser can read the folder whatever its permission bits say, so the failure under
    // test would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    SpeechHome home;
    fs::create_directories(home.models());
    fs::permissions(home.models(), fs::perms::none);
    auto c = asr_model_find(home.root(), *asr_lookup("model-small"), home.models());
    // Access is restored before the checks, because a failing ASSERT leaves the test at once and
    // would leave behind a folder that can't be listed for clean-up.
    fs::permissions(home.models(), fs::perms::owner_all);
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.error().display().find(": that folder can't be read (Permission denied).)"), std::string::npos)
        << c.error().display();
}

TEST(AsrChoice, EngineGpuOnlyWhenAsked) {
    SpeechHome home;
    // Shows the engine's id and its program relative to the engines folder, so the expected text
    // doesn't depend on where the test home lies.
    auto pick = [&](bool gpu) {
        auto e = asr_engine_find(home.root(), gpu);
        return e.ok() ? e->id + " " + e->program.lexically_relative(home.engines()).string() : e.error().display();
    };
    const std::string none = "Download the speech engine first (Preferences → AI).";
    EXPECT_EQ(pick(true), none);
    write_bytes(home.engines() / "gpu" / "whisper-cli", "x");
    EXPECT_EQ(pick(false), none);
    EXPECT_EQ(pick(true), "engine-gpu gpu/whisper-cli");
    write_bytes(home.engines() / "cpu" / "build" / "bin" / "whisper-cli", "x");
    EXPECT_EQ(pick(false), "engine-cpu cpu/build/bin/whisper-cli");
    EXPECT_EQ(pick(true), "engine-gpu gpu/whisper-cli");
    fs::remove_all(home.engines() / "gpu");
    // The fallback works in the other direction only: a request for the graphics engine settles
    // for the processor one when that is all there is.
    EXPECT_EQ(pick(true), "engine-cpu cpu/build/bin/whisper-cli");
}
