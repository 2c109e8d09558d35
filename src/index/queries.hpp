// Read-only views of the index for the interface: an asset's scenes with their shot metrics, what the
// index holds for every asset, and the assets whose speech track is ready.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace zuv::index {

struct ShotRow {
    int64_t idx = 0;
    int64_t start_us = 0;
    int64_t end_us = 0;
    double cut_score = 0;
    // Null while the scene has no shot row.
    std::optional<double> motion, brightness, contrast, colorfulness, sharpness;
    std::optional<int64_t> best_us;
    std::optional<std::string> keyframe;
};

struct IndexStatus {
    std::string asset_id;
    std::optional<std::string> language;  // null without a transcript
    int64_t words = 0, sentences = 0, silences = 0, scenes = 0;
    bool silences_done = false, scenes_done = false, rhythm_done = false, shots_done = false;
};

// One row per scene of the asset, in idx order; an unknown asset answers an empty list.
Result<std::vector<ShotRow>> shots_load(SQLite::Database& db, const std::string& asset_id);
// One row per asset that has a transcript or an analysis mark; in no particular order.
Result<std::vector<IndexStatus>> index_status_load(SQLite::Database& db);
// The names, without ".wav", of the non-empty regular "*.wav" files in the folder, in listing order; an
// unreadable folder answers an empty list.
std::vector<std::string> speech_ready_list(const std::filesystem::path& speech_dir);

nlohmann::ordered_json shot_row_serialize(const ShotRow& r);
nlohmann::ordered_json index_status_serialize(const IndexStatus& s);

}  // namespace zuv::index
