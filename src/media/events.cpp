/*
 * Builds the JSON messages that report a preparation's progress, finished files and analysis
 * counts, and sends them over the command's channel. The builders only assemble an object and keep
 * no state; event_send is the one step that reaches the channel.
 */
#include "media/events.hpp"

#include "media/steps.hpp"
#include "process/tools.hpp"

namespace zuv::media {

using nlohmann::ordered_json;

ordered_json event_progress(const std::string& stage, double progress) {
    ordered_json j;
    j["type"] = "progress";
    j["stage"] = stage;
    j["progress"] = progress;
    return j;
}

ordered_json event_file(const std::string& type, const std::filesystem::path& path) {
    ordered_json j;
    j["type"] = type;
    // Invalid UTF-8 in a path is replaced first, since nlohmann's dump throws on it by default.
    j["path"] = path_text(path);
    return j;
}

ordered_json event_sprite(const std::filesystem::path& path, const SpriteLayout& l) {
    ordered_json j;
    j["type"] = "sprite";
    j["path"] = path_text(path);
    // The division is done in double, so 1500 ms becomes 1.5 rather than 1.
    j["intervalSec"] = static_cast<double>(l.interval_ms) / 1000.0;
    j["count"] = l.count;
    j["cols"] = l.cols;
    j["cellW"] = l.cell_w;
    j["cellH"] = l.cell_h;
    return j;
}

ordered_json event_peaks(const std::filesystem::path& path) {
    ordered_json j;
    j["type"] = "peaks";
    j["path"] = path_text(path);
    j["perSec"] = 100;
    return j;
}

ordered_json event_analysis(const std::string& kind, uint64_t count) {
    ordered_json j;
    j["type"] = "analysis";
    j["kind"] = kind;
    j["count"] = count;
    return j;
}

void event_send(const command::Channel& channel, const ordered_json& event) {
    // The keys reach the page in the order written: `type` first, then the variant's fields.
    (void)channel.send_ordered(event);
}

}  // namespace zuv::media
