// The transcript store and the transcript search, against real SQLite files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>

#include <SQLiteCpp/Transaction.h>

#include "index/postings.hpp"
#include "index/schema.hpp"
#include "index/search.hpp"
#include "index/transcript.hpp"
#include "lib/db.hpp"

namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::index;

namespace {

// A throwaway project database for one test. The directory name joins the process id and the
// object's own address, so test processes running side by side, or two instances alive at once,
// don't share files. Pass false to get a database with no index tables.
struct TempDb {
    fs::path dir = fs::temp_directory_path() / ("zuv-transcript-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::unique_ptr<SQLite::Database> db;
    explicit TempDb(bool schema = true) {
        fs::create_directories(dir);
        db = std::make_unique<SQLite::Database>((dir / "project.db").string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("PRAGMA journal_mode = WAL");
        if (schema) {
            // A constructor can't hold gtest's fatal ASSERT macros, because they return from the
            // enclosing function. A schema failure is therefore recorded here and the test carries
            // on.
            EXPECT_TRUE(index_schema_apply(*db).ok());
        }
    }
    ~TempDb() {
        // The connection has to close before the directory goes, since SQLite still holds the
        // database and its WAL files open until then.
        db.reset();
        fs::remove_all(dir);
    }
    // Reads the first column of the first row, so the query must yield a row, as an aggregate
    // does. SQLiteCpp throws when there is none.
    int64_t count(const std::string& sql) { return db->execAndGet(sql).getInt64(); }
};

// Words 1 s apart, each 0.5 s long: no pause ends a sentence.
std::vector<SpeechWord> words_of(const std::vector<std::string>& texts) {
    std::vector<SpeechWord> out;
    // Word 4, for example, runs from 4,000,000 to 4,500,000 µs. The gap between neighbours is
    // 500,000 µs, under the 800,000 µs that the pause test shows to end a sentence.
    for (size_t i = 0; i < texts.size(); ++i)
        out.push_back(
            {texts[i], static_cast<int64_t>(i) * 1'000'000, static_cast<int64_t>(i) * 1'000'000 + 500'000, 0.9});
    return out;
}

// Cuts running text into words that carry their blank in front, the form the sentence join relies
// on: "Old words here." becomes " Old", " words", " here.". The first word is given a blank of its
// own. Empty text yields no words, and a blank at the very end yields a last word that is just
// that blank.
std::vector<SpeechWord> sentence_words(const std::string& text) {
    std::vector<std::string> texts;
    size_t i = 0;
    while (i < text.size()) {
        // Searching from i + 1 steps over the blank at i, which belongs to the word being cut.
        // Searching from i would find that same blank again and never advance.
        size_t j = text.find(' ', i + 1);
        if (j == std::string::npos) j = text.size();
        texts.push_back((i == 0 ? " " : "") + text.substr(i, j - i));
        i = j;
    }
    return words_of(texts);
}

// Keeps the order of the hits, so comparing the result with a list also checks the ranking.
std::vector<std::string> plain_texts(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (auto& h : hits) out.push_back(h.text);
    return out;
}

}  // namespace

// Ranges hold the first and last word index, both inclusive. With the helper's short gaps, only
// the text and the word count can close a sentence: a closing mark must be the last character once
// trailing blanks are dropped, a sentence holds at most 40 words, and the end of the list closes
// whatever is open.
TEST(SentenceRanges, EndingRules) {
    using R = std::vector<SentenceRange>;
    // Forty-one words go one past the limit and leave a sentence of a single word, 40 to 40.
    // Eighty land exactly on it and must give two full sentences with no empty third.
    std::vector<std::string> forty_one(41, " la");
    std::vector<std::string> eighty(80, " la");
    // Blanks have no closing mark to find, yet they use up the 40 places just as real words do.
    std::vector<std::string> spaces(41, " ");
    struct Case {
        const char* name;
        std::vector<SpeechWord> words;
        R want;
    } cases[] = {
        {"full stop and question mark", words_of({" Hello", " there.", " How", " are", " you?"}), R{{0, 1}, {2, 4}}},
        {"exclamation mark", words_of({" Stop!", " Now"}), R{{0, 0}, {1, 1}}},
        {"danda closes", words_of({" नमस्ते।", " आप"}), R{{0, 0}, {1, 1}}},
        {"double danda does not", words_of({" नमस्ते॥", " आप"}), R{{0, 1}}},
        {"full stop then blank closes", words_of({" end. ", " next"}), R{{0, 0}, {1, 1}}},
        {"full stop then no-break space closes", words_of({" end.\u00a0", " next"}), R{{0, 0}, {1, 1}}},
        {"quote after the stop does not", words_of({" \"end.\"", " next"}), R{{0, 1}}},
        {"bracket after the stop does not", words_of({" (end.)", " next"}), R{{0, 1}}},
        {"ellipsis does not", words_of({" well…", " next"}), R{{0, 1}}},
        {"semicolon and colon do not", words_of({" a;", " b:", " c"}), R{{0, 2}}},
        {"the last word closes", words_of({" no", " stop"}), R{{0, 1}}},
        {"forty-one words", words_of(forty_one), R{{0, 39}, {40, 40}}},
        {"eighty words", words_of(eighty), R{{0, 39}, {40, 79}}},
        {"blank words count but never close", words_of(spaces), R{{0, 39}, {40, 40}}},
        {"empty text never closes", words_of({"", " a"}), R{{0, 1}}},
        {"no words", {}, R{}},
    };
    for (auto& c : cases) EXPECT_EQ(sentence_ranges(c.words), c.want) << c.name;
}

// The first word ends at 1,000,000 µs. A next start of 1,800,000 leaves exactly 800,000 µs and
// splits, while 1,799,999 falls one microsecond short and doesn't. The smallest int64 start makes
// a plain subtraction overflow, and must still read as no pause.
TEST(SentenceRanges, PausesMeasuredFromOneWordsEndToTheNextStart) {
    struct Case {
        int64_t next_start;
        size_t sentences;
    } cases[] = {
        {1'000'000 + 800'000, 2},  // exactly 0.8 s
        {1'000'000 + 799'999, 1},
        {500'000, 1},  // overlapping words: a negative gap
        {std::numeric_limits<int64_t>::min(), 1},
    };
    for (auto& c : cases) {
        std::vector<SpeechWord> w{{" a", 0, 1'000'000, 1}, {" b", c.next_start, c.next_start + 10, 1}};
        EXPECT_EQ(sentence_ranges(w).size(), c.sentences) << c.next_start;
    }
    // From the smallest int64 to the largest, the gap is wider than int64 can hold. It must count
    // as a long pause instead of wrapping round to a negative one.
    std::vector<SpeechWord> far{{" a", 0, std::numeric_limits<int64_t>::min(), 1},
                                {" b", std::numeric_limits<int64_t>::max(), 0, 1}};
    EXPECT_EQ(sentence_ranges(far).size(), 2u);
}

// Words bring their own blanks, so joining adds none; a separator would break "it's" and the
// Chinese case. Trimming covers Unicode blanks such as U+3000 and U+00A0, touches only the two
// ends, and reduces a sentence of blanks to an empty string.
TEST(SentenceText, JoinsWithNothingBetweenAndTrims) {
    struct Case {
        std::vector<std::string> texts;
        const char* want;
    } cases[] = {
        {{" Hello", " world."}, "Hello world."},
        {{"数", "据", "库。"}, "数据库。"},  // scripts without blanks read
                                             // as running text
        {{" it", "'s", " fine", "."}, "it's fine."},
        {{"\u3000 a", " b \u00a0"}, "a b"},
        {{" ", " "}, ""},
    };
    for (auto& c : cases) EXPECT_EQ(sentence_text(words_of(c.texts)), c.want);
}

TEST(TranscriptStore, SavesWordsSentencesAndFullTextRowsAndLoadsThemBack) {
    TempDb t;
    // The silences go in latest first, and the load is expected to give them back ordered by
    // start. They are also saved before the transcript exists, so saving the transcript has to
    // leave them in place.
    ASSERT_TRUE(silences_save(*t.db, "a_1", {{3'000'000, 4'000'000}, {100, 200}}).ok());
    auto words = words_of({" Hello", " there.", " How", " are", " you?"});
    // Probabilities are cleaned on the way in: NaN and infinity are stored as 0, and finite values
    // are clamped to 0..1, so 1.5 becomes 1 and -0.25 becomes 0. The untouched fifth word keeps
    // its 0.9.
    words[0].prob = std::nan("");
    words[1].prob = std::numeric_limits<double>::infinity();
    words[2].prob = 1.5;
    words[3].prob = -0.25;
    auto n = transcript_save(*t.db, "a_1", "en", "whisper.cpp", "base", words);
    ASSERT_TRUE(n.ok()) << n.error().display();
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sentences_fts WHERE asset_id = 'a_1'"), 2);
    // The join counts a pair only where asset, index and text all agree, which shows that the
    // full-text rows mirror the sentences and aren't merely equal in number.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sentences s JOIN sentences_fts f ON f.asset_id = s.asset_id AND "
                      "f.idx = s.idx AND f.text = s.text"),
              2);

    auto loaded = transcript_load(*t.db, "a_1");
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(loaded->has_value());
    // The first star opens the result and the second the optional inside it; both were asserted
    // above.
    const Transcript& tr = **loaded;
    EXPECT_EQ(tr.language, "en");
    ASSERT_EQ(tr.words.size(), 5u);
    EXPECT_EQ(tr.words[0].text, " Hello");
    std::vector<double> probs;
    std::vector<int64_t> sentence_of;
    for (auto& w : tr.words) probs.push_back(w.prob), sentence_of.push_back(w.sentence);
    EXPECT_EQ(probs, (std::vector<double>{0, 0, 1, 0, 0.9}));
    EXPECT_EQ(sentence_of, (std::vector<int64_t>{0, 0, 1, 1, 1}));
    ASSERT_EQ(tr.sentences.size(), 2u);
    EXPECT_EQ(tr.sentences[0].text, "Hello there.");
    EXPECT_EQ(tr.sentences[1].text, "How are you?");
    EXPECT_EQ(tr.sentences[1].first_word, 2);
    EXPECT_EQ(tr.sentences[1].last_word, 4);
    // A sentence takes its start from its first word and its end from its last: word 2 starts at
    // 2,000,000 µs and word 4 ends at 4,500,000 µs.
    EXPECT_EQ(tr.sentences[1].start_us, 2'000'000);
    EXPECT_EQ(tr.sentences[1].end_us, 4'500'000);
    EXPECT_EQ(tr.silences, (std::vector<std::pair<int64_t, int64_t>>{{100, 200}, {3'000'000, 4'000'000}}));

    // Comparing the whole dump pins the key names, their order and the number forms: times are
    // integers, a probability of 0 is written 0.0, and each silence is a start and end pair.
    EXPECT_EQ(
        transcript_json(tr).dump(),
        R"({"assetId":"a_1","language":"en","words":[{"i":0,"text":" Hello","startUs":0,"endUs":500000,"prob":0.0,"sentence":0},)"
        R"({"i":1,"text":" there.","startUs":1000000,"endUs":1500000,"prob":0.0,"sentence":0},)"
        R"({"i":2,"text":" How","startUs":2000000,"endUs":2500000,"prob":1.0,"sentence":1},)"
        R"({"i":3,"text":" are","startUs":3000000,"endUs":3500000,"prob":0.0,"sentence":1},)"
        R"({"i":4,"text":" you?","startUs":4000000,"endUs":4500000,"prob":0.9,"sentence":1}],)"
        R"("sentences":[{"i":0,"startUs":0,"endUs":1500000,"firstWord":0,"lastWord":1,"text":"Hello there."},)"
        R"({"i":1,"startUs":2000000,"endUs":4500000,"firstWord":2,"lastWord":4,"text":"How are you?"}],)"
        R"("silences":[[100,200],[3000000,4000000]]})");
}

// A missing transcript is a successful load with nothing in it, so callers must check the optional
// as well as the result. Silences alone don't make a transcript, and an id containing a quote and
// SQL is looked up as a plain value.
TEST(TranscriptStore, AnAssetWithoutTranscriptLoadsAsNothingEvenWithSilences) {
    TempDb t;
    ASSERT_TRUE(silences_save(*t.db, "a_1", {{0, 10}}).ok());
    for (const char* id : {"a_1", "nobody", "'; DROP TABLE words; --"}) {
        auto r = transcript_load(*t.db, id);
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(r->has_value()) << id;
    }
    EXPECT_EQ(transcript_json(std::nullopt).dump(), "null");
}

TEST(TranscriptStore, SavingAgainReplacesEveryRowAndItsSearchRows) {
    TempDb t;
    ASSERT_TRUE(
        transcript_save(*t.db, "a_1", "en", "e", "m", sentence_words("Old words here. And more old words.")).ok());
    ASSERT_TRUE(transcript_save(*t.db, "a_2", "en", "e", "m", sentence_words("Old neighbours stay.")).ok());
    int64_t first_at = t.count("SELECT created_at FROM transcripts WHERE asset_id = 'a_1'");
    // Without a closing mark, the two words form one sentence, closed by the end of the list.
    ASSERT_EQ(*transcript_save(*t.db, "a_1", "fr", "e2", "m2", sentence_words("Nouveau texte")), 1u);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM words WHERE asset_id = 'a_1'"), 2);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sentences WHERE asset_id = 'a_1'"), 1);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sentences_fts WHERE asset_id = 'a_1'"), 1);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM transcripts"), 2);
    // At least, not greater than: both saves can fall within the same tick of the clock.
    EXPECT_GE(t.count("SELECT created_at FROM transcripts WHERE asset_id = 'a_1'"), first_at);
    // Asset a_1 held this word before it was replaced. Finding only a_2's sentence shows that the
    // old search rows are gone and that the neighbour's were left alone.
    auto old = sentences_search(*t.db, "old", 30);
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(plain_texts(*old), (std::vector<std::string>{"Old neighbours stay."}));
    EXPECT_EQ(sentences_search(*t.db, "nouveau", 30)->size(), 1u);

    // An empty list still replaces: no words, no sentences, the transcript row stays with its language.
    ASSERT_EQ(*transcript_save(*t.db, "a_1", "de", "e", "m", {}), 0u);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM words WHERE asset_id = 'a_1'"), 0);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sentences_fts WHERE asset_id = 'a_1'"), 0);
    auto empty = transcript_load(*t.db, "a_1");
    ASSERT_TRUE(empty.ok() && empty->has_value());
    EXPECT_EQ((*empty)->language, "de");
    EXPECT_TRUE((*empty)->words.empty());
    EXPECT_TRUE((*empty)->sentences.empty());
}

// The failing save has four words, and the trigger aborts on the one with index 3, so the error
// comes while the words are being written. SQLite's ABORT undoes only the statement that failed;
// bringing back the old rows takes a rollback of the whole save.
TEST(TranscriptStore, AFailedSaveKeepsTheOldTranscriptWhole) {
    TempDb t;
    ASSERT_TRUE(transcript_save(*t.db, "a_1", "en", "e", "m", sentence_words("First take. Second line.")).ok());
    int64_t at = t.count("SELECT created_at FROM transcripts WHERE asset_id = 'a_1'");
    t.db->exec("CREATE TRIGGER boom BEFORE INSERT ON words WHEN NEW.idx = 3 BEGIN SELECT RAISE(ABORT, 'boom'); END");
    auto r = transcript_save(*t.db, "a_1", "fr", "e", "m", sentence_words("Un. Deux. Trois. Quatre."));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
    // The text from the trigger comes through unchanged behind the error kind's prefix.
    EXPECT_EQ(r.error().display(), "database error: boom");
    auto tr = transcript_load(*t.db, "a_1");
    ASSERT_TRUE(tr.ok() && tr->has_value());
    EXPECT_EQ((*tr)->language, "en");
    EXPECT_EQ((*tr)->words.size(), 4u);
    EXPECT_EQ((*tr)->sentences.size(), 2u);
    EXPECT_EQ(t.count("SELECT created_at FROM transcripts WHERE asset_id = 'a_1'"), at);
    // The full-text rows must roll back together with the tables; otherwise a search would return
    // sentences of a transcript that was never kept.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sentences_fts WHERE asset_id = 'a_1'"), 2);
    EXPECT_TRUE(sentences_search(*t.db, "deux", 30)->empty());
    // The connection is usable again: the failed save left no transaction open.
    t.db->exec("DROP TRIGGER boom");
    EXPECT_TRUE(transcript_save(*t.db, "a_1", "fr", "e", "m", sentence_words("Un.")).ok());
}

// SQLite columns accept values of other types, so the load has to check what it reads. The cases
// put text in a time and in a probability, a blob in a sentence's text, and a fraction in a
// silence's start. Each must fail the load outright instead of giving a converted value or a
// partial transcript.
TEST(TranscriptStore, AStoredValueOfTheWrongTypeFailsTheWholeLoad) {
    const char* damage[] = {
        "UPDATE words SET start_us = 'soon' WHERE idx = 1",
        "UPDATE words SET prob = 'high' WHERE idx = 0",
        "UPDATE sentences SET text = X'07'",
        "INSERT INTO silences (asset_id, start_us, end_us) VALUES ('a_1', 1.5, 2)",
    };
    for (const char* sql : damage) {
        // Each case gets a fresh database, so that one kind of damage can't hide whether the next
        // is noticed.
        TempDb t;
        // With this on, SQLite doesn't enforce CHECK constraints, so none can refuse the damaged
        // values.
        t.db->exec("PRAGMA ignore_check_constraints = ON");
        ASSERT_TRUE(transcript_save(*t.db, "a_1", "en", "e", "m", sentence_words("One two.")).ok());
        t.db->exec(sql);
        auto r = transcript_load(*t.db, "a_1");
        ASSERT_FALSE(r.ok()) << sql;
        EXPECT_EQ(r.error().kind(), AppError::Kind::Database) << sql;
    }
}

TEST(TranscriptJson, AProbabilityThatIsNotFiniteIsWrittenAsNull) {
    // JSON has no way to write infinity. A word read from the store wouldn't carry it, as saving
    // turns such values into 0, but one built by hand like this can.
    TranscriptWord w{3, " hi", 1, 2, std::numeric_limits<double>::infinity(), 0};
    EXPECT_EQ(transcript_word_serialize(w).dump(),
              R"({"i":3,"text":" hi","startUs":1,"endUs":2,"prob":null,"sentence":0})");
}

// Each term comes out quoted with a star behind it, which in FTS5 is a prefix match on a plain
// string. The quotes are what turn AND, OR and NEAR into ordinary words. Case, precomposed accents
// and repeated words are passed through unchanged.
TEST(MatchTerms, SplitsAtEverythingButLettersAndNumbers) {
    using V = std::vector<std::string>;
    // The query with the stray bytes is written as two literals because c and d are hex digits: in
    // a single literal they would be read as part of the \xfe escape.
    struct Case {
        const char* query;
        V want;
    } cases[] = {
        {"rain", V{"\"rain\"*"}},
        {"don't", V{"\"don\"*", "\"t\"*"}},
        {"a_b", V{"\"a\"*", "\"b\"*"}},
        {"well-known", V{"\"well\"*", "\"known\"*"}},
        {"\"AND\" OR (x*):NEAR", V{"\"AND\"*", "\"OR\"*", "\"x\"*", "\"NEAR\"*"}},
        {"Café 42 Ⅻ ½", V{"\"Café\"*", "\"42\"*", "\"Ⅻ\"*", "\"½\"*"}},
        {"cafe\u0301s", V{"\"cafe\"*", "\"s\"*"}},  // a combining accent separates
        {"हिन्दी", V{"\"हिन\"*", "\"दी\"*"}},        // split at the virama, vowel signs kept
        {"go go", V{"\"go\"*", "\"go\"*"}},
        {"  ?!… \"*() 🎬 ", V{}},
        {"", V{}},
        {"ab\xff\xfe"
         "cd",
         V{"\"ab\"*", "\"cd\"*"}},  // bytes that are not UTF-8 separate
    };
    for (auto& c : cases) EXPECT_EQ(match_terms(c.query), c.want) << c.query;
}

// The number of terms has no ceiling here, and they keep the order of the text. The blank at the
// end of the pasted text adds no empty term.
TEST(MatchTerms, EveryWordOfAPastedTextIsATerm) {
    std::string pasted;
    for (int i = 0; i < 5000; ++i) pasted += "word" + std::to_string(i) + " ";
    auto terms = match_terms(pasted);
    ASSERT_EQ(terms.size(), 5000u);
    EXPECT_EQ(terms.front(), "\"word0\"*");
    EXPECT_EQ(terms.back(), "\"word4999\"*");
}

// Only a missing limit means the default of 30. A zero is a real request for no hits, and values
// above 200 are cut to 200 without an error.
TEST(SearchLimit, DefaultAndCeiling) {
    EXPECT_EQ(search_limit_effective(std::nullopt), 30u);
    EXPECT_EQ(search_limit_effective(0), 0u);
    EXPECT_EQ(search_limit_effective(20), 20u);
    EXPECT_EQ(search_limit_effective(200), 200u);
    EXPECT_EQ(search_limit_effective(500), 200u);
    EXPECT_EQ(search_limit_effective(std::numeric_limits<uint32_t>::max()), 200u);
}

// Two assets with three sentences each. Gtest builds a new fixture object for every test, so what
// one test saves isn't there for the next.
class Search : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(transcript_save(*t.db, "a_1", "en", "e", "m",
                                    sentence_words("It rained all day. The café was closed. The transcript was long."))
                        .ok());
        ASSERT_TRUE(transcript_save(*t.db, "a_2", "en", "e", "m",
                                    sentence_words("Rain rain rain. Wind and rain came on a cold grey afternoon "
                                                   "with nothing else to do. A cafe opened."))
                        .ok());
    }
    std::vector<std::string> texts(const std::string& q, uint32_t limit = 30) {
        auto r = sentences_search(*t.db, q, limit);
        EXPECT_TRUE(r.ok()) << q << ": " << (r.ok() ? "" : r.error().display());
        // A failed search returns a marker instead of an empty list, so it can't pass for a search
        // that found nothing.
        return r.ok() ? plain_texts(*r) : std::vector<std::string>{"<error>"};
    }
    TempDb t;
};

TEST_F(Search, MatchesPrefixesWithoutRegardToCaseOrAccents) {
    using V = std::vector<std::string>;
    // Either spelling of the query has to find both the accented and the plain sentence.
    auto cafes = V{"The café was closed.", "A cafe opened."};
    struct Case {
        const char* query;
        V want;
        // Set where the test leaves the ranking open: both lists are then sorted before they are
        // compared.
        bool any_order;
    } cases[] = {
        {"cafe", cafes, true},
        {"CAFÉ", cafes, true},
        {"tran", V{"The transcript was long."}, false},
        {"wind rain", V{"Wind and rain came on a cold grey afternoon with nothing else to do."}, false},
        {"zebra", V{}, false},
        {"?!... --", V{}, false},
        {"'); DROP TABLE sentences; --", V{}, false},
    };
    // The loop variable isn't const because the expected list is sorted in place.
    for (auto& c : cases) {
        V got = texts(c.query);
        if (c.any_order) {
            std::sort(got.begin(), got.end());
            std::sort(c.want.begin(), c.want.end());
        }
        EXPECT_EQ(got, c.want) << c.query;
    }
    // All six sentences are still there after the query that contains a DROP statement, since it
    // was only ever searched for as words.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sentences"), 6);
}

// The search makes two passes: first for sentences that hold every term, then, if there are none,
// for sentences that hold at least one. No sentence has both "closed" and "opened", so the second
// pass returns one for each.
TEST_F(Search, FallsBackToAnyTermWhenNoSentenceHoldsThemAll) {
    auto both = texts("closed opened");
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"A cafe opened.", "The café was closed."}));
    // One term that matches nothing does not hide the others.
    EXPECT_EQ(texts("zebra transcript"), (std::vector<std::string>{"The transcript was long."}));
    // Operators typed by the user are words: this is neither a syntax error nor a NOT query.
    auto r = sentences_search(*t.db, "\"rain\" AND NOT (day) NEAR/2 *", 30);
    // The terms are rain, AND, NOT, day, NEAR and 2. No sentence holds all six, so the hits come
    // from the any-term pass.
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_FALSE(r->empty());
}

TEST_F(Search, RanksByRelevanceAcrossAssetsAndMarksTheMatchedWords) {
    auto r = sentences_search(*t.db, "rain", 30);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 3u);
    // Three matches in a three-word sentence rank above one match in four words, and the long
    // sentence with a single match comes last, because bm25 rewards frequent matches and short
    // rows.
    EXPECT_EQ((*r)[0].text, "Rain rain rain.");
    EXPECT_EQ((*r)[0].snippet, "⟦Rain⟧ ⟦rain⟧ ⟦rain⟧.");
    EXPECT_EQ((*r)[0].asset_id, "a_2");
    EXPECT_EQ((*r)[0].sentence, 0);
    EXPECT_EQ((*r)[1].text, "It rained all day.");
    // The query matched only the start of "rained", but the marks enclose the whole word.
    EXPECT_EQ((*r)[1].snippet, "It ⟦rained⟧ all day.");
    EXPECT_EQ((*r)[1].asset_id, "a_1");
    EXPECT_EQ((*r)[1].start_us, 0);
    // The fourth word, index 3, starts at 3,000,000 µs and lasts half a second.
    EXPECT_EQ((*r)[1].end_us, 3'500'000);
    EXPECT_EQ((*r)[2].asset_id, "a_2");
    EXPECT_EQ((*r)[2].sentence, 1);

    EXPECT_EQ(
        search_hits_json({(*r)[1]}).dump(),
        R"([{"assetId":"a_1","sentence":0,"startUs":0,"endUs":3500000,"text":"It rained all day.","snippet":"It ⟦rained⟧ all day."}])");
}

TEST_F(Search, TheLimitBoundsTheHits) {
    std::string many;
    // Each round adds a three-word sentence that closes at its full stop, which gives 60 sentences
    // containing "Echo".
    for (int i = 0; i < 60; ++i) many += "Echo number " + std::to_string(i) + ". ";
    ASSERT_TRUE(transcript_save(*t.db, "a_3", "en", "e", "m", sentence_words(many)).ok());
    EXPECT_EQ(texts("echo", 0).size(), 0u);
    EXPECT_EQ(texts("echo", 7).size(), 7u);
    EXPECT_EQ(texts("echo", 200).size(), 60u);
    // Nothing matches "zebra", so the first pass is empty and the second has 60 candidates to cut
    // down to 5.
    EXPECT_EQ(texts("echo zebra", 5).size(), 5u);  // the second pass keeps the limit
}

TEST(SearchFailures, QueriesWithoutWordsNeverTouchTheDatabaseAndDamageIsAnError) {
    // Without tables, any statement on the index would fail, so an empty success shows that a
    // query without terms returns before reaching SQL. The next query has a term and must report
    // the missing tables as an error.
    TempDb bare(false);  // no index tables at all
    auto none = sentences_search(*bare.db, " ... ", 30);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    auto broken = sentences_search(*bare.db, "rain", 30);
    ASSERT_FALSE(broken.ok());
    // rfind from position 0 tests for the prefix alone; the rest of the message is left unchecked.
    EXPECT_EQ(broken.error().display().rfind("database error: ", 0), 0u) << broken.error().display();
}

// The search ranks the full-text rows alone and reads sentences only for the rows it keeps; it must answer
// exactly what the single joined statement answers (all terms, else any term, by bm25), ties included. Many
// sentences here are word for word the same, so their ranks are equal.
TEST(SearchPasses, AnswerWhatTheJoinedStatementAnswersTiesIncluded) {
    TempDb t;
    // "river" is both a word and the beginning of "rivers", so a prefix query for it has to take
    // in both.
    const char* const vocab[] = {"river", "harbor", "stone", "light", "rivers", "zephyr", "bridge", "lamp"};
    // The seed is fixed so that a failure can be repeated with the same sentences.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> len(1, 4), word(0, 7);
    {
        // One transaction around the 3,000 inserts spares SQLite a commit for each row.
        SQLite::Transaction tx(*t.db);
        SQLite::Statement s(*t.db,
                            "INSERT INTO sentences (asset_id, idx, start_us, end_us, first_word, last_word, text) "
                            "VALUES (?1, ?2, ?3, ?4, 0, 0, ?5)");
        SQLite::Statement f(*t.db, "INSERT INTO sentences_fts (text, asset_id, idx) VALUES (?1, ?2, ?3)");
        for (int i = 0; i < 1500; ++i) {
            std::string text;
            // One to four words drawn from eight give many identical sentences among the 1,500,
            // and with them the equal ranks this test needs.
            for (int w = len(rng); w > 0; --w) text += std::string(text.empty() ? "" : " ") + vocab[word(rng)];
            // A rare word: it lands in 16 sentences, at 0, 97, 194 and so on up to 1,455.
            if (i % 97 == 0) text += " zeppelin";
            text += ".";
            const std::string asset = "a_" + std::to_string(i % 3);
            // A statement that has been stepped must be reset before SQLite accepts new values for
            // its parameters.
            s.reset();
            db::bind_row(s, asset, int64_t{i}, int64_t{i} * 1000, int64_t{i} * 1000 + 900, text);
            s.exec();
            f.reset();
            db::bind_row(f, text, asset, int64_t{i});
            f.exec();
        }
        tx.commit();
    }
    // Written past the transcript store: the postings are filled again as on opening an older project.
    ASSERT_TRUE(postings_sync(*t.db).ok());
    ASSERT_TRUE(postings_ready(*t.db));
    // The reference answer: the same two passes, built on the joined statement. For "harbor stone"
    // it first asks for "harbor"* "stone"*, where FTS5 reads the blank as AND, and turns to OR
    // only if that finds nothing.
    auto joined = [&](const std::string& q, uint32_t limit) {
        const auto terms = match_terms(q);
        auto join = [&](const char* sep) {
            std::string m;
            for (size_t i = 0; i < terms.size(); ++i) m += (i ? sep : "") + terms[i];
            return m;
        };
        auto hits = search_pass_joined(*t.db, join(" "), limit);
        if (hits.empty()) hits = search_pass_joined(*t.db, join(" OR "), limit);
        return hits;
    };
    // bm25 is compared with plain equality on purpose: both ways must compute the identical
    // double, not merely a close one.
    auto same = [](const SearchHit& a, const SearchHit& b) {
        return a.asset_id == b.asset_id && a.sentence == b.sentence && a.start_us == b.start_us &&
               a.end_us == b.end_us && a.text == b.text && a.snippet == b.snippet && a.bm25 == b.bm25;
    };
    // Words that no longer indexed word begins with ("harbor", "ZEPPELIN") are asked as plain words,
    // the others ("river", beside "rivers"; "zéphyr", not ASCII) as prefixes: both must answer the same.
    const char* const queries[] = {"river",
                                   "riv",
                                   "zeppelin",
                                   "harbor stone",
                                   "lamp bridge zephyr",
                                   "zeppelin zephyr lamp bridge stone",
                                   "nothing",
                                   "light river harbor",
                                   "Harbor STONE",
                                   "ZEPPELIN rivers",
                                   "zéphyr Lamp",
                                   "rivers river riv"};
    bool saw_tie = false;
    // A failed ASSERT in here leaves only the lambda, so the second call further down still runs.
    auto compare_all = [&](const char* state) {
        for (const char* q : queries)
            for (uint32_t limit : {1u, 20u, 200u}) {
                auto got = sentences_search(*t.db, q, limit);
                ASSERT_TRUE(got.ok()) << got.error().display();
                const auto want = joined(q, limit);
                ASSERT_EQ(got->size(), want.size()) << state << ": " << q << " limit " << limit;
                for (size_t i = 0; i < want.size(); ++i) {
                    EXPECT_TRUE(same((*got)[i], want[i]))
                        << state << ": " << q << " limit " << limit << " hit " << i << ": " << (*got)[i].snippet << " ("
                        << (*got)[i].sentence << ") against " << want[i].snippet << " (" << want[i].sentence << ")";
                    // Two neighbouring hits with the same text also have the same rank. Noting one
                    // proves that the corpus really puts the order of ties to the test.
                    if (i && want[i].text == want[i - 1].text) saw_tie = true;
                }
            }
    };
    compare_all("every row with its sentence");
    EXPECT_TRUE(saw_tie);
    // Full-text rows whose sentence is gone: the joined statement never counts them.
    t.db->exec("DELETE FROM sentences WHERE idx % 5 = 0");
    compare_all("some sentences gone");
}

namespace {

// A random corpus of sentences written through the transcript store, as a table of its shape: the number
// of sentences, the vocabulary (small ones give many equal ranks), the longest sentence, and how often a
// sentence says a word again (the count of a word in a sentence weighs in bm25).
struct CorpusShape {
    uint32_t seed;
    int sentences;
    int vocab;
    int longest;
    // The chance, from 0 to 1, that the next word simply repeats the one before it.
    double again;
};

// Builds the sentences, deals them out at random over assets a_0, a_1 and so on, and saves each
// asset as one transcript. Assets beyond the given number keep what they had. It returns the words
// as written, not as the index stores them, and depends on the seed only for the sentences, not
// for the vocabulary.
std::vector<std::string> corpus_save(SQLite::Database& db, const CorpusShape& c, int assets) {
    std::mt19937 rng(c.seed);
    std::uniform_int_distribution<int> len(1, c.longest), word(0, c.vocab - 1), asset(0, assets - 1);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::string> vocab;
    // Every fifth word has a capital and an umlaut, "Wörd0" or "Wörd5" for example, so that the
    // index's folding of case and accents plays a part.
    for (int i = 0; i < c.vocab; ++i) vocab.push_back((i % 5 == 0 ? "Wörd" : "w") + std::to_string(i));
    std::vector<std::string> per_asset(static_cast<std::size_t>(assets));
    for (int i = 0; i < c.sentences; ++i) {
        std::string text;
        std::string last;
        for (int w = len(rng); w > 0; --w) {
            // At the start of a sentence there is no previous word, so the first one always comes
            // from the vocabulary.
            const std::string next =
                !last.empty() && u(rng) < c.again ? last : vocab[static_cast<std::size_t>(word(rng))];
            text += (text.empty() ? "" : " ") + next;
            last = next;
        }
        // The full stop lets the store cut the text back into these same sentences. The longest
        // shape here has 12 words, well below the limit of 40.
        per_asset[static_cast<std::size_t>(asset(rng))] += text + ". ";
    }
    for (int a = 0; a < assets; ++a)
        EXPECT_TRUE(transcript_save(db, "a_" + std::to_string(a), "en", "e", "m",
                                    sentence_words(per_asset[static_cast<std::size_t>(a)]))
                        .ok());
    return vocab;
}

// The full-text engine's own ranking of one pass: rowids and bm25, best first.
std::vector<RankedDoc> engine_top(SQLite::Database& db, const std::vector<std::string>& tokens, bool all,
                                  uint32_t limit) {
    std::string match;
    // The tokens are quoted but have no star, so this asks for whole words. Tokens a and b give
    // "a" "b" when all are wanted and "a" OR "b" otherwise.
    for (const std::string& t : tokens) match += (match.empty() ? "" : all ? " " : " OR ") + ("\"" + t + "\"");
    // FTS5 gives better matches a lower bm25, so ascending order puts the best first. No tie-break
    // is requested; the order the engine itself gives is the one to match.
    SQLite::Statement q(db,
                        "SELECT rowid, bm25(sentences_fts) FROM sentences_fts WHERE sentences_fts MATCH ?1 "
                        "ORDER BY bm25(sentences_fts) LIMIT ?2");
    q.bind(1, match);
    q.bind(2, static_cast<int64_t>(limit));
    std::vector<RankedDoc> out;
    while (q.executeStep()) out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getDouble()});
    return out;
}

// For failure messages only. std::to_string shows six decimals, so two ranks that differ further
// down can look the same here.
std::string ranked_text(const std::vector<RankedDoc>& docs) {
    std::string s;
    for (const RankedDoc& d : docs) s += std::to_string(d.rowid) + ":" + std::to_string(d.bm25) + " ";
    return s;
}

// The postings' tables as rows of text, to compare one way of filling them with another.
std::vector<std::string> postings_rows(SQLite::Database& db) {
    std::vector<std::string> rows;
    // Terms are written out as text because a refill may give them other ids, and sorting removes
    // the order of insertion. Only differences in content remain.
    SQLite::Statement q(db,
                        "SELECT t.term || ' ' || p.f || ' ' || p.len || ' ' || p.doc FROM search_postings p "
                        "JOIN search_terms t ON t.id = p.term ORDER BY 1");
    while (q.executeStep()) rows.push_back(q.getColumn(0).getString());
    SQLite::Statement c(db,
                        "SELECT t.term || ' ' || c.f || ' ' || c.len || ' ' || c.rows || ' ' || t.rows "
                        "FROM search_classes c JOIN search_terms t ON t.id = c.term ORDER BY 1");
    while (c.executeStep()) rows.push_back("class " + c.getColumn(0).getString());
    // The prefixes "class" and "totals" keep rows from different tables from being taken for one
    // another.
    rows.push_back("totals " + db.execAndGet("SELECT rows || ' ' || tokens FROM search_totals").getString());
    return rows;
}

}  // namespace

// The postings rank a pass exactly as the full-text engine does: the same rows, in the same order, with
// bit-for-bit the same bm25, ties (by rowid) included, for all-words and any-word passes over random corpora
// and random queries (repeated words, words no sentence holds), after saving, saving again and removing.
TEST(SearchPostings, RankEveryPassAsTheFullTextEngineDoes) {
    // The shapes run from 10 sentences over 3 words to 3,000 over 8 words, where ties abound, with
    // one of 300 words where a single word is much rarer.
    const CorpusShape shapes[] = {
        {1, 40, 6, 4, 0.0},      {2, 400, 12, 6, 0.3}, {3, 1500, 40, 12, 0.15},
        {4, 1200, 300, 9, 0.05}, {5, 3000, 8, 3, 0.5}, {6, 10, 3, 2, 0.0},
    };
    for (const CorpusShape& c : shapes) {
        TempDb t;
        std::vector<std::string> vocab = corpus_save(*t.db, c, 4);
        std::mt19937 rng(c.seed * 31);
        // The upper bound goes two past the last vocabulary index. With 6 words the pick is 0 to
        // 7, and 6 and 7 both stand for a word that no sentence holds.
        std::uniform_int_distribution<int> words(1, 4), pick(0, c.vocab + 1);
        auto compare = [&](const char* state) {
            ASSERT_TRUE(postings_ready(*t.db)) << state;
            // postings_top works on index tokens, so each vocabulary word goes through the
            // tokenizer first; "Wörd0" as written isn't the form that is stored.
            Tokenizer tok(*t.db);
            for (int q = 0; q < 24; ++q) {
                std::vector<std::string> tokens;
                for (int n = words(rng); n > 0; --n) {
                    const int i = pick(rng);
                    tokens.push_back(i >= c.vocab ? "absent" : tok.tokens(vocab[static_cast<std::size_t>(i)])[0]);
                }
                // Queries 0, 7, 14 and 21 name their first word twice, which checks that the
                // postings weigh a repeated word as the engine does.
                if (q % 7 == 0) tokens.push_back(tokens.front());
                for (bool all : {true, false})
                    for (uint32_t limit : {1u, 7u, 20u, 200u}) {
                        const auto want = engine_top(*t.db, tokens, all, limit);
                        const auto got = postings_top(*t.db, tokens, all, limit);
                        // The sizes are compared first, which keeps the indexing below within both
                        // lists.
                        bool same = got.size() == want.size();
                        for (std::size_t i = 0; same && i < want.size(); ++i)
                            same = got[i].rowid == want[i].rowid && got[i].bm25 == want[i].bm25;
                        std::string query;
                        for (const auto& w : tokens) query += w + " ";
                        EXPECT_TRUE(same)
                            << state << " seed " << c.seed << ": " << query << (all ? "all" : "any") << " limit "
                            << limit << "\n got  " << ranked_text(got) << "\n want " << ranked_text(want);
                    }
            }
        };
        compare("saved");
        // Saved again with other sentences, and one asset emptied: the postings follow in the same transactions.
        CorpusShape again = c;
        again.seed += 100;
        // With two assets, a_0 and a_1 are replaced and a_2 keeps its first sentences. The empty
        // save that follows clears a_3, so replaced, kept and removed rows are all present in the
        // next comparison.
        corpus_save(*t.db, again, 2);
        ASSERT_TRUE(transcript_save(*t.db, "a_3", "en", "e", "m", {}).ok());
        compare("saved again");
        // Filled from the full-text rows alone, they hold the same.
        const auto kept = postings_rows(*t.db);
        // Without the totals the postings no longer count as ready, which makes the sync fill them
        // again. The result must equal the rows that the saves had maintained step by step.
        t.db->exec("DELETE FROM search_totals");
        ASSERT_FALSE(postings_ready(*t.db));
        ASSERT_TRUE(postings_sync(*t.db).ok());
        EXPECT_EQ(postings_rows(*t.db), kept) << "seed " << c.seed;
    }
}

// A project saved by a build without the postings gets them on opening, and its searches answer as before.
TEST(SearchPostings, AnOlderProjectGetsThemOnOpen) {
    TempDb t;
    ASSERT_TRUE(
        transcript_save(*t.db, "a_1", "en", "e", "m",
                        sentence_words("It rained all day. Rain rain rain. The café was closed. A cafe opened."))
            .ok());
    // Dropping the four tables leaves the database as a project without postings would have it;
    // applying the schema must then both create and fill them.
    for (const char* table : {"search_terms", "search_classes", "search_postings", "search_totals"})
        t.db->exec(std::string("DROP TABLE ") + table);
    ASSERT_FALSE(postings_ready(*t.db));
    ASSERT_TRUE(index_schema_apply(*t.db).ok());
    ASSERT_TRUE(postings_ready(*t.db));
    auto r = sentences_search(*t.db, "rain", 30);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].snippet, "⟦Rain⟧ ⟦rain⟧ ⟦rain⟧.");
    auto cafe = sentences_search(*t.db, "CAFÉ closed", 30);
    ASSERT_TRUE(cafe.ok());
    // Only one sentence holds both words, so the first pass answers and "A cafe opened." stays
    // out.
    ASSERT_EQ(cafe->size(), 1u);
    EXPECT_EQ((*cafe)[0].snippet, "The ⟦café⟧ was ⟦closed⟧.");
    // Full-text rows written past the store leave the postings out of step: the search then asks the
    // full-text engine, and answers the same.
    t.db->exec("INSERT INTO sentences_fts (text, asset_id, idx) VALUES ('Rain again.', 'a_9', 0)");
    // The sentence row is needed too, because a full-text row without its sentence is not counted
    // as a hit.
    t.db->exec(
        "INSERT INTO sentences (asset_id, idx, start_us, end_us, first_word, last_word, text) "
        "VALUES ('a_9', 0, 0, 1, 0, 0, 'Rain again.')");
    ASSERT_FALSE(postings_ready(*t.db));
    auto stale = sentences_search(*t.db, "rain", 30);
    ASSERT_TRUE(stale.ok());
    // The two earlier hits plus the new sentence, which the postings don't know about. An answer
    // from the postings alone would stop at two.
    EXPECT_EQ(stale->size(), 3u);
}
