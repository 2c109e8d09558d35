// The PrepareEvent messages of prepare_asset's onEvent channel: {"type": ..., fields in their order}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "command/call.hpp"
#include "lib/text.hpp"

namespace zuv::media {

struct SpriteLayout;

using zuv::path_text;

nlohmann::ordered_json event_progress(const std::string& stage, double progress);
// "poster", "proxy" or "speech" with its path.
nlohmann::ordered_json event_file(const std::string& type, const std::filesystem::path& path);
nlohmann::ordered_json event_sprite(const std::filesystem::path& path, const SpriteLayout& layout);
nlohmann::ordered_json event_peaks(const std::filesystem::path& path);
nlohmann::ordered_json event_analysis(const std::string& kind, uint64_t count);

// Sends the event; a page that has gone away is ignored.
void event_send(const command::Channel& channel, const nlohmann::ordered_json& event);

}  // namespace zuv::media
