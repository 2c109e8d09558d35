/*
 * Cuts recognised words into sentences, stores both per asset, and reads them back as JSON.
 * transcript_save gets inclusive word ranges from sentence_ranges, then replaces the asset's rows
 * inside one transaction; transcript_load rebuilds the same structure, which the serialize
 * functions turn into a reply. The range number ties the tables together: it is the idx of the
 * sentence row and of its full-text row, and the sentence value of each word in it. Full-text rows
 * and postings share a rowid, so they have to change side by side.
 */
#include "index/transcript.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "index/column.hpp"
#include "index/postings.hpp"
#include "lib/db.hpp"
#include "lib/error.hpp"
#include "lib/text.hpp"

namespace zuv::index {

namespace {

// The last code point of the text once trailing white space is gone; -1 when nothing is left.
UChar32 last_visible(std::string_view s) {
    std::string_view t = trim_white_space(s);
    int32_t i = static_cast<int32_t>(t.size());
    if (i == 0) return -1;
    UChar32 c;
    // Steps back from the end over one whole code point, so a multi-byte mark is not seen as its
    // last byte. Ill-formed bytes give a negative value, which matches no sentence mark.
    U8_PREV(reinterpret_cast<const uint8_t*>(t.data()), 0, i, c);
    return c;
}

bool ends_sentence(std::string_view text) {
    UChar32 c = last_visible(text);
    // 0x0964 is the danda "।". Only the very last visible character counts: a word ending in a
    // full stop and then a closing quote does not end the sentence.
    return c == U'.' || c == U'?' || c == U'!' || c == 0x0964;
}

}  // namespace

std::vector<SentenceRange> sentence_ranges(std::span<const SpeechWord> words) {
    std::vector<SentenceRange> out;
    std::size_t first = 0;
    for (std::size_t j = 0; j < words.size(); ++j) {
        // With first = 0, the word at j = 39 gives 39 - 0 + 1 = 40 and closes the range. The
        // last-word test also protects the gap check below: words[j + 1] is read only while close
        // is false, so it is always in range.
        bool close = j + 1 == words.size() || j - first + 1 >= kSentenceMaxWords || ends_sentence(words[j].text);
        if (!close) {
            // Saturating signed difference: overlapping words give a negative gap.
            int64_t gap;
            // On overflow gap holds a wrapped number, so it is replaced by the extreme of the true
            // sign: INT64_MIN keeps the sentence open, INT64_MAX closes it.
            if (__builtin_sub_overflow(words[j + 1].start, words[j].end, &gap))
                gap = words[j + 1].start < words[j].end ? INT64_MIN : INT64_MAX;
            // A word ending at 1,200,000 with the next starting at 2,000,000 leaves exactly
            // 800,000 and closes; a start at 1,999,999 does not.
            close = gap >= kSentenceGapUs;
        }
        if (close) {
            // The next range starts right after this one, so the ranges cover every word once,
            // without holes or overlap. No words give no ranges.
            out.push_back({first, j});
            first = j + 1;
        }
    }
    return out;
}

std::string sentence_text(std::span<const SpeechWord> words) {
    std::string joined;
    for (const auto& w : words) joined += w.text;
    return std::string(trim_white_space(joined));
}

double word_prob_stored(double prob) {
    // Must come before the clamp, which would hand NaN back unchanged because comparisons with it
    // are false. Positive infinity also becomes 0 here, not 1.
    if (!std::isfinite(prob)) return 0.0;
    return std::clamp(prob, 0.0, 1.0);
}

Result<uint64_t> transcript_save(SQLite::Database& db, const std::string& asset_id, const std::string& language,
                                 const std::string& engine, const std::string& model,
                                 const std::vector<SpeechWord>& words) {
    const std::vector<SentenceRange> ranges = sentence_ranges(words);
    ZUV_TRY(db::transaction(db, [&](SQLite::Database& d) -> Status {
        // The ranked postings follow the full-text rows in the same transaction.
        PostingsWriter postings(d);
        {
            // Runs before the deletes because removing a posting takes the old row's rowid and
            // text, which are gone afterwards. The block ends this read before the tables are
            // changed.
            SQLite::Statement old(d, "SELECT rowid, text FROM sentences_fts WHERE asset_id = ?1");
            old.bind(1, asset_id);
            while (old.executeStep()) postings.remove(old.getColumn(0).getInt64(), column::text(old, 1));
        }
        for (const char* sql : {"DELETE FROM words WHERE asset_id = ?1", "DELETE FROM sentences WHERE asset_id = ?1",
                                "DELETE FROM sentences_fts WHERE asset_id = ?1"}) {
            db::exec_once(d, sql, asset_id);
        }
        SQLite::Statement word_ins(d,
                                   "INSERT INTO words (asset_id, idx, start_us, end_us, text, prob, sentence) VALUES "
                                   "(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        SQLite::Statement sentence_ins(d,
                                       "INSERT INTO sentences (asset_id, idx, start_us, end_us, first_word, last_word, "
                                       "text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        SQLite::Statement fts_ins(d, "INSERT INTO sentences_fts (text, asset_id, idx) VALUES (?1, ?2, ?3)");
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            const auto [first, last] = ranges[k];
            // Both ends are inclusive, hence the + 1: the range {3, 5} takes three words.
            const std::string text = sentence_text(std::span<const SpeechWord>(words).subspan(first, last - first + 1));
            db::exec_row(sentence_ins, asset_id, k, words[first].start, words[last].end, first, last, text);
            db::exec_row(fts_ins, text, asset_id, k);
            // Has to follow the full-text insert directly: the connection reports only its latest
            // insert, and the word inserts below would replace that rowid with their own.
            postings.add(d.getLastInsertRowid(), text);
            for (std::size_t i = first; i <= last; ++i) {
                const SpeechWord& w = words[i];
                db::exec_row(word_ins, asset_id, i, w.start, w.end, w.text, word_prob_stored(w.prob), k);
            }
        }
        postings.finish();
        // Written even when there are no words, so an asset with no recognised speech loads as an
        // empty transcript, not as none.
        db::exec_once(d,
                      "INSERT OR REPLACE INTO transcripts (asset_id, language, engine, model, created_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)",
                      asset_id, language, engine, model, unix_millis_now());
        return {};
    }));
    return static_cast<uint64_t>(ranges.size());
}

Result<std::optional<Transcript>> transcript_load(SQLite::Database& db, const std::string& asset_id) {
    return db::guarded([&]() -> std::optional<Transcript> {
        SQLite::Statement head(db, "SELECT language FROM transcripts WHERE asset_id = ?1");
        head.bind(1, asset_id);
        // The transcripts row alone decides whether the asset has a transcript; silences stored
        // without one are not answered.
        if (!head.executeStep()) return std::nullopt;
        Transcript t;
        t.asset_id = asset_id;
        t.language = column::text(head, 0);

        SQLite::Statement wq(
            db, "SELECT idx, text, start_us, end_us, prob, sentence FROM words WHERE asset_id = ?1 ORDER BY idx");
        wq.bind(1, asset_id);
        while (wq.executeStep()) {
            TranscriptWord w;
            w.i = column::integer(wq, 0);
            w.text = column::text(wq, 1);
            w.start_us = column::integer(wq, 2);
            w.end_us = column::integer(wq, 3);
            w.prob = column::real(wq, 4);
            w.sentence = column::integer(wq, 5);
            t.words.push_back(std::move(w));
        }

        SQLite::Statement sq(
            db,
            "SELECT idx, start_us, end_us, first_word, last_word, text FROM sentences WHERE asset_id = ?1 "
            "ORDER BY idx");
        sq.bind(1, asset_id);
        while (sq.executeStep()) {
            TranscriptSentence s;
            s.i = column::integer(sq, 0);
            s.start_us = column::integer(sq, 1);
            s.end_us = column::integer(sq, 2);
            s.first_word = column::integer(sq, 3);
            s.last_word = column::integer(sq, 4);
            s.text = column::text(sq, 5);
            t.sentences.push_back(std::move(s));
        }

        // transcript_save does not touch this table, so saving a new transcript leaves the asset's
        // silences as they were.
        SQLite::Statement xq(db, "SELECT start_us, end_us FROM silences WHERE asset_id = ?1 ORDER BY start_us");
        xq.bind(1, asset_id);
        while (xq.executeStep()) t.silences.emplace_back(column::integer(xq, 0), column::integer(xq, 1));
        return t;
    });
}

nlohmann::ordered_json transcript_word_serialize(const TranscriptWord& w) {
    nlohmann::ordered_json j;
    j["i"] = w.i;
    j["text"] = w.text;
    j["startUs"] = w.start_us;
    j["endUs"] = w.end_us;
    // JSON has no form for NaN or infinity, so such a value is answered as an explicit null.
    j["prob"] = std::isfinite(w.prob) ? nlohmann::ordered_json(w.prob) : nlohmann::ordered_json(nullptr);
    j["sentence"] = w.sentence;
    return j;
}

nlohmann::ordered_json transcript_sentence_serialize(const TranscriptSentence& s) {
    nlohmann::ordered_json j;
    j["i"] = s.i;
    j["startUs"] = s.start_us;
    j["endUs"] = s.end_us;
    j["firstWord"] = s.first_word;
    j["lastWord"] = s.last_word;
    j["text"] = s.text;
    return j;
}

nlohmann::ordered_json transcript_serialize(const Transcript& t) {
    nlohmann::ordered_json j;
    j["assetId"] = t.asset_id;
    j["language"] = t.language;
    // A fresh JSON value is null, so each list starts as an array; an empty one is then answered
    // as [].
    j["words"] = nlohmann::ordered_json::array();
    for (const auto& w : t.words) j["words"].push_back(transcript_word_serialize(w));
    j["sentences"] = nlohmann::ordered_json::array();
    for (const auto& s : t.sentences) j["sentences"].push_back(transcript_sentence_serialize(s));
    j["silences"] = nlohmann::ordered_json::array();
    for (const auto& [a, b] : t.silences) j["silences"].push_back(nlohmann::ordered_json::array({a, b}));
    return j;
}

nlohmann::ordered_json transcript_json(const std::optional<Transcript>& t) {
    return t ? transcript_serialize(*t) : nlohmann::ordered_json(nullptr);
}

}  // namespace zuv::index
