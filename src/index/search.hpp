// Full-text search over the stored sentences of every transcript of the project, ranked by bm25, with the
// matched words of each hit marked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <SQLiteCpp/Database.h>

#include "lib/result.hpp"

namespace zuv::index {

struct SearchHit {
    std::string asset_id;
    int64_t sentence = 0;
    int64_t start_us = 0;
    int64_t end_us = 0;
    std::string text;
    std::string snippet;  // the whole sentence with every matched word between "⟦" and "⟧"
};

inline constexpr uint32_t kSearchDefaultLimit = 30;
inline constexpr uint32_t kSearchMaxLimit = 200;
// Words of one query beyond this many are not searched, so pasted text cannot build an enormous query.
inline constexpr std::size_t kSearchMaxTerms = 32;

// 30 when no limit is given, otherwise the limit but at most 200.
uint32_t search_limit_effective(std::optional<uint32_t> limit);

// The query's runs of letters and digits, each as an FTS5 prefix phrase ("run"*), in query order,
// duplicates kept, at most kSearchMaxTerms of them. A run never holds a quotation mark, so whatever the
// user typed the terms are plain words to the full-text engine.
std::vector<std::string> match_terms(const std::string& query);

// All terms in one sentence first; when no sentence holds them all, any of them. Best match first.
Result<std::vector<SearchHit>> sentences_search(SQLite::Database& db, const std::string& query, uint32_t limit);

// {assetId, sentence, startUs, endUs, text, snippet}
nlohmann::ordered_json search_hit_serialize(const SearchHit& hit);
nlohmann::ordered_json search_hits_json(const std::vector<SearchHit>& hits);

}  // namespace zuv::index
