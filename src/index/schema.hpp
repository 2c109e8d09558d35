// The analysis index inside project.db: its tables, the analysis marks, and the result writes of silences,
// scenes and shots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "analysis/values.hpp"
#include "lib/result.hpp"

namespace zuv::index {

// The kinds of analysis, as stored in analysis.kind.
inline constexpr const char* kSilences = "silences";
inline constexpr const char* kScenes = "scenes";
inline constexpr const char* kShots = "shots";
inline constexpr const char* kRhythm = "rhythm";

// The schema script, run every time a project database is opened or created, after the project tables.
const char* index_schema_sql();
Status index_schema_apply(SQLite::Database& db);

using analysis::Scene;
using analysis::Shot;
using analysis::Silence;

// Only intervals that end after they start are stored; the writes leave out the others.
inline bool interval_kept(int64_t start_us, int64_t end_us) { return end_us > start_us; }
template <class T>
std::size_t intervals_kept(const std::vector<T>& items) {
    std::size_t n = 0;
    for (const T& t : items) n += interval_kept(t.start_us, t.end_us) ? 1 : 0;
    return n;
}

Result<bool> analysis_done_check(SQLite::Database& db, const std::string& asset_id, const std::string& kind);
// No transaction of its own: the result writes call it inside theirs.
void analysis_done_mark(SQLite::Database& db, const std::string& asset_id, const std::string& kind);

// Writing scenes also removes the asset's shots and their mark: shots are measured on the stored scenes.
Status scenes_save(SQLite::Database& db, const std::string& asset_id, const std::vector<Scene>& scenes);
Status shots_save(SQLite::Database& db, const std::string& asset_id, const std::vector<Shot>& shots);
Status silences_save(SQLite::Database& db, const std::string& asset_id, const std::vector<Silence>& silences);
Result<std::vector<Scene>> scenes_load(SQLite::Database& db, const std::string& asset_id);

}  // namespace zuv::index
