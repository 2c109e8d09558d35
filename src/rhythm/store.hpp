// The rhythm results in the project's index (tables rhythm, beats and sections) and their JSON reply.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "lib/result.hpp"
#include "rhythm/rhythm.hpp"

namespace zuv::rhythm {

// Replaces the asset's rhythm rows with the result and marks the analysis "rhythm", in one transaction.
// The caller holds the open project's lock.
Status rhythm_store(SQLite::Database& db, const std::string& asset_id, const Rhythm& rhythm);

// The stored result, or none when the asset has no rhythm row or its bpm is not above 0.
Result<std::optional<Rhythm>> rhythm_load(SQLite::Database& db, const std::string& asset_id);

// Rows of the two list queries, in row order; the first unreadable row fails the whole load.
Result<std::vector<Beat>> beat_rows_collect(SQLite::Statement& query);
Result<std::vector<Section>> section_rows_collect(SQLite::Statement& query);

// The reply of rhythm_get: null, or the Rhythm's object with its keys in their fixed order.
nlohmann::ordered_json rhythm_reply(const std::optional<Rhythm>& rhythm);
// The same as text.
std::string rhythm_json(const std::optional<Rhythm>& rhythm);

}  // namespace zuv::rhythm
