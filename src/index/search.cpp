#include "index/search.hpp"

#include <algorithm>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "index/column.hpp"
#include "index/postings.hpp"
#include "lib/db.hpp"

namespace zuv::index {

namespace {

// Letters of every script (and the marks that count as alphabetic) and numbers; everything else,
// including bytes that are not UTF-8, separates words.
bool is_word_char(UChar32 c) {
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Queries of more words are ranked by the full-text engine: the postings' walk weighs every class of every
// word against every other word, which pays for a few words, not for a pasted paragraph.
constexpr std::size_t kRankedMaxTerms = 16;

}  // namespace

// Runs one pass as one statement; the MATCH text and the limit are bound, never spliced into the statement.
std::vector<SearchHit> search_pass_joined(SQLite::Database& db, const std::string& match, uint32_t limit) {
    SQLite::Statement q(db, kSearchScoredSql);
    q.bind(1, match);
    q.bind(2, static_cast<int64_t>(limit));
    std::vector<SearchHit> hits;
    while (q.executeStep()) {
        SearchHit h;
        h.asset_id = column::text(q, 0);
        h.sentence = column::integer(q, 1);
        h.start_us = column::integer(q, 2);
        h.end_us = column::integer(q, 3);
        h.text = column::text(q, 4);
        h.snippet = column::text(q, 5);
        h.bm25 = column::real(q, 6);
        hits.push_back(std::move(h));
    }
    return hits;
}

namespace {

// Reads each hit's times and text from its sentence row; false when one has none.
bool sentences_read(SQLite::Database& db, std::vector<SearchHit>& hits) {
    SQLite::Statement row(db, kSearchRowSql);
    for (SearchHit& h : hits) {
        row.reset();
        row.bind(1, h.asset_id);
        row.bind(2, h.sentence);
        if (!row.executeStep()) return false;
        h.start_us = column::integer(row, 0);
        h.end_us = column::integer(row, 1);
        h.text = column::text(row, 2);
    }
    return true;
}

// Runs one pass: ranks the full-text rows alone, cut to the limit, with their highlights, then reads the
// sentence of each kept row. The joined statement drops a full-text row without its sentence before the
// cut; should a kept row have none, the pass is run that way instead, so both give the same rows.
std::vector<SearchHit> search_hit_rows_collect(SQLite::Database& db, const std::string& match, uint32_t limit) {
    std::vector<SearchHit> hits;
    {
        SQLite::Statement q(db, kSearchTopSql);
        q.bind(1, match);
        q.bind(2, static_cast<int64_t>(limit));
        while (q.executeStep()) {
            SearchHit h;
            h.asset_id = column::text(q, 0);
            h.sentence = column::integer(q, 1);
            h.snippet = column::text(q, 2);
            h.bm25 = column::real(q, 3);
            hits.push_back(std::move(h));
        }
    }
    if (!sentences_read(db, hits)) return search_pass_joined(db, match, limit);
    return hits;
}

// The pass's phrases as the single tokens they match exactly, when each is one and no longer indexed token
// begins with it (so its prefix matches that token alone); otherwise nothing.
std::optional<std::vector<std::string>> terms_as_tokens(SQLite::Database& db, const std::vector<std::string>& terms) {
    Tokenizer tok(db);
    std::vector<std::string> tokens;
    for (const std::string& t : terms) {
        std::vector<std::string> these = tok.tokens(std::string_view(t).substr(1, t.size() - 3));
        if (these.size() != 1 || postings_longer_term(db, these[0])) return std::nullopt;
        tokens.push_back(std::move(these[0]));
    }
    return tokens;
}

// One pass ranked from the postings: the best rows' numbers and ranks, then each kept row's highlight
// (the full-text engine asked for that row alone) and sentence. Nothing when a kept row does not match in
// the full-text table (the postings are not what it holds) or lacks its sentence (which the joined
// statement would have left out before the cut): the pass is then run through the full-text engine.
std::optional<std::vector<SearchHit>> search_pass_ranked(SQLite::Database& db, const std::vector<std::string>& tokens,
                                                         const std::string& match, bool all, uint32_t limit) {
    std::vector<SearchHit> hits;
    SQLite::Statement one(db, kSearchOneSql);
    for (const RankedDoc& d : postings_top(db, tokens, all, limit)) {
        one.reset();
        one.bind(1, match);
        one.bind(2, d.rowid);
        if (!one.executeStep()) return std::nullopt;
        SearchHit h;
        h.asset_id = column::text(one, 0);
        h.sentence = column::integer(one, 1);
        h.snippet = column::text(one, 2);
        h.bm25 = d.bm25;
        hits.push_back(std::move(h));
    }
    if (!sentences_read(db, hits)) return std::nullopt;
    return hits;
}

std::string join(const std::vector<std::string>& terms, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i) out += sep;
        out += terms[i];
    }
    return out;
}

}  // namespace

uint32_t search_limit_effective(std::optional<uint32_t> limit) {
    return limit ? std::min(*limit, kSearchMaxLimit) : kSearchDefaultLimit;
}

namespace {

// Calls `term` with each run of letters and digits as a prefix phrase, in query order, until it answers false.
template <class F>
void match_terms_each(const std::string& query, F&& term) {
    const auto* s = reinterpret_cast<const uint8_t*>(query.data());
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(query.size(), INT32_MAX));
    int32_t i = 0;
    int32_t run = -1;  // byte offset where the open run began
    bool more = true;
    auto close = [&](int32_t end) {
        if (run >= 0 && end > run)
            more =
                term("\"" + query.substr(static_cast<std::size_t>(run), static_cast<std::size_t>(end - run)) + "\"*");
        run = -1;
    };
    while (i < n && more) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (is_word_char(c)) {
            if (run < 0) run = at;
        } else {
            close(at);
        }
    }
    if (more) close(i);
}

// The index's terms, for this connection only (a temporary table: the project file is not changed).
constexpr const char* kTermsTableSql =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.sentences_fts_terms USING fts5vocab(main, sentences_fts, 'row')";
// Whether the index holds a term that begins with ?1's word and is longer: ?1 is the word and a byte 1 (no
// term holds a byte 0), ?2 the word with its last byte raised by one.
constexpr const char* kLongerTermSql = "SELECT 1 FROM temp.sentences_fts_terms WHERE term >= ?1 AND term < ?2 LIMIT 1";

// The word of a prefix phrase ("word"*) as the tokenizer indexes it, when that is plain to see: a word of
// ASCII letters and digits only, lower-cased. Otherwise nothing.
std::optional<std::string> term_indexed_as(const std::string& phrase) {
    std::string word = phrase.substr(1, phrase.size() - 3);
    for (char& c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z')
            c = static_cast<char>(u - 'A' + 'a');
        else if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            return std::nullopt;
    }
    return word;
}

// A prefix phrase "w"* matches the very tokens the phrase "w" matches when the index holds no longer term
// that begins with w: the same rows, the same bm25 and the same highlights. The plain phrase is then asked
// instead, which the full-text engine reads by skipping through its list where a prefix makes it gather the
// whole list of every term first (a common word's list is half the index). Each such phrase in `terms`
// is replaced.
void terms_exact_where_alone(SQLite::Database& db, std::vector<std::string>& terms) {
    std::optional<SQLite::Statement> longer;
    for (std::string& t : terms) {
        std::optional<std::string> word = term_indexed_as(t);
        if (!word) continue;
        if (!longer) {
            db.exec(kTermsTableSql);
            longer.emplace(db, kLongerTermSql);
        }
        std::string above = *word;
        above.back() = static_cast<char>(above.back() + 1);  // a letter or digit: never the last byte value
        longer->reset();
        longer->bind(1, *word + '\x01');
        longer->bind(2, above);
        if (!longer->executeStep()) t = "\"" + *word + "\"";
    }
}

}  // namespace

std::vector<std::string> match_terms(const std::string& query) {
    std::vector<std::string> terms;
    match_terms_each(query, [&](std::string t) {
        terms.push_back(std::move(t));
        return true;
    });
    return terms;
}

Result<std::vector<SearchHit>> sentences_search(SQLite::Database& db, const std::string& query, uint32_t limit) {
    std::vector<std::string> terms;
    bool too_long = false;
    match_terms_each(query, [&](std::string t) {
        too_long = terms.size() == kSearchMaxTerms;
        if (!too_long) terms.push_back(std::move(t));
        return !too_long;
    });
    if (too_long) return app_error_message(kSearchTooLong);
    if (terms.empty()) return std::vector<SearchHit>{};
    return db::guarded([&] {
        if (terms.size() <= kRankedMaxTerms && postings_ready(db)) {
            if (std::optional<std::vector<std::string>> tokens = terms_as_tokens(db, terms)) {
                std::vector<std::string> exact;
                for (const std::string& t : terms) exact.push_back(t.substr(0, t.size() - 1));
                std::optional<std::vector<SearchHit>> hits =
                    search_pass_ranked(db, *tokens, join(exact, " "), true, limit);
                if (hits && hits->empty()) hits = search_pass_ranked(db, *tokens, join(exact, " OR "), false, limit);
                if (hits) return std::move(*hits);
            }
        }
        terms_exact_where_alone(db, terms);
        std::vector<SearchHit> hits = search_hit_rows_collect(db, join(terms, " "), limit);
        if (hits.empty()) hits = search_hit_rows_collect(db, join(terms, " OR "), limit);
        return hits;
    });
}

nlohmann::ordered_json search_hit_serialize(const SearchHit& hit) {
    nlohmann::ordered_json j;
    j["assetId"] = hit.asset_id;
    j["sentence"] = hit.sentence;
    j["startUs"] = hit.start_us;
    j["endUs"] = hit.end_us;
    j["text"] = hit.text;
    j["snippet"] = hit.snippet;
    return j;
}

nlohmann::ordered_json search_hits_json(const std::vector<SearchHit>& hits) {
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& h : hits) j.push_back(search_hit_serialize(h));
    return j;
}

}  // namespace zuv::index
