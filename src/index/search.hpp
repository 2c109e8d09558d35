// Full-text search over the stored sentences of every transcript of the project, ranked by bm25, with the
// matched words of each hit marked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace zuv::index {

struct SearchHit {
    std::string asset_id;
    int64_t sentence = 0;
    int64_t start_us = 0;
    int64_t end_us = 0;
    std::string text;
    std::string snippet;  // the whole sentence with every matched word between "⟦" and "⟧"
    double bm25 = 0;      // the rank it was ordered by (lower is better); not part of the reply
};

inline constexpr uint32_t kSearchDefaultLimit = 30;
inline constexpr uint32_t kSearchMaxLimit = 200;
// A query of more words is refused (kSearchTooLong), so pasted text cannot build an enormous full-text query.
inline constexpr std::size_t kSearchMaxTerms = 1000;
inline constexpr const char* kSearchTooLong = "The search is too long: use at most 1,000 words";

// 30 when no limit is given, otherwise the limit but at most 200.
uint32_t search_limit_effective(std::optional<uint32_t> limit);

// The query's runs of letters and digits, each as an FTS5 prefix phrase ("run"*), in query order,
// duplicates kept, every one of them. A run never holds a quotation mark, so whatever the
// user typed the terms are plain words to the full-text engine.
std::vector<std::string> match_terms(const std::string& query);

// All terms in one sentence first; when no sentence holds them all, any of them. Best match first. More than
// kSearchMaxTerms words: the Message kSearchTooLong, nothing searched.
Result<std::vector<SearchHit>> sentences_search(SQLite::Database& db, const std::string& query, uint32_t limit);

// {assetId, sentence, startUs, endUs, text, snippet}
nlohmann::ordered_json search_hit_serialize(const SearchHit& hit);
nlohmann::ordered_json search_hits_json(const std::vector<SearchHit>& hits);

// One search pass as a single statement: every match joined with its sentence and highlighted, then ranked
// and cut. Its result is what a pass answers; sentences_search gets the same rows from the statements below,
// which rank the full-text table alone and read the rest for the rows kept. The MATCH text and the limit
// are bound.
inline constexpr const char* kSearchSql =
    "SELECT f.asset_id, f.idx, s.start_us, s.end_us, s.text,\n"
    "                        highlight(sentences_fts, 0, '⟦', '⟧')\n"
    "                 FROM sentences_fts f\n"
    "                 JOIN sentences s ON s.asset_id = f.asset_id AND s.idx = f.idx\n"
    "                 WHERE sentences_fts MATCH ?1\n"
    "                 ORDER BY bm25(sentences_fts)\n"
    "                 LIMIT ?2";

// kSearchSql with the rank as a seventh column, which search_pass_joined also reads.
inline constexpr const char* kSearchScoredSql =
    "SELECT f.asset_id, f.idx, s.start_us, s.end_us, s.text,\n"
    "                        highlight(sentences_fts, 0, '⟦', '⟧'), bm25(sentences_fts)\n"
    "                 FROM sentences_fts f\n"
    "                 JOIN sentences s ON s.asset_id = f.asset_id AND s.idx = f.idx\n"
    "                 WHERE sentences_fts MATCH ?1\n"
    "                 ORDER BY bm25(sentences_fts)\n"
    "                 LIMIT ?2";

// The best rows of a pass, from the full-text table alone: asset, sentence number, highlighted text, rank.
inline constexpr const char* kSearchTopSql =
    "SELECT asset_id, idx, highlight(sentences_fts, 0, '⟦', '⟧'), bm25(sentences_fts) FROM sentences_fts\n"
    "  WHERE sentences_fts MATCH ?1 ORDER BY bm25(sentences_fts) LIMIT ?2";

// One ranked row's asset, sentence number and highlighted text, when the postings have ranked the pass.
inline constexpr const char* kSearchOneSql =
    "SELECT asset_id, idx, highlight(sentences_fts, 0, '⟦', '⟧') FROM sentences_fts\n"
    "  WHERE sentences_fts MATCH ?1 AND rowid = ?2";

// One kept row's sentence: its times and text.
inline constexpr const char* kSearchRowSql =
    "SELECT start_us, end_us, text FROM sentences WHERE asset_id = ?1 AND idx = ?2";

// A pass through kSearchSql itself (with the rank read, kSearchScoredSql); sentences_search must answer
// exactly what this does (kept for the rare pass whose best rows lack their sentence, and for tests).
std::vector<SearchHit> search_pass_joined(SQLite::Database& db, const std::string& match, uint32_t limit);

}  // namespace zuv::index
