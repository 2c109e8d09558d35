// The preparation pipeline of one asset: its request, and the slots of the four analyses it runs after the
// media steps (poster, proxy, sprite sheet, peaks, speech track).
//
// The pipeline owns the order, the analysis marks and the events: before each analysis it asks
// `index::analysis_done_check` (under the project lock, released at once) and skips a marked one without an
// event; after an analysis that ran it sends {"type": "analysis", "kind", "count"} with the count the step
// returned. An analysis step itself only measures and stores. It must store through `analysis_store`, which
// writes only while the open project is still the one the preparation started in.
//
// Order: silences (audio flag set), scenes (video), shots (video), rhythm (audio flag set). A failing step
// ends the preparation with its error.
//
// The four step functions are defined in src/media/analysis_steps.cpp, which belongs to the analysis module:
// until it is filled they answer `std::nullopt` ("not built"), and the pipeline then sends no event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <boost/asio/awaitable.hpp>

#include "lib/result.hpp"
#include "probe/probe.hpp"
#include "process/input.hpp"

namespace zuv::state {
struct AppState;
}  // namespace zuv::state

namespace zuv::media {

// The `req` argument of prepare_asset.
struct PrepareRequest {
    std::string asset_id;
    std::filesystem::path path;  // the asset's own media file
    std::string kind;            // "video" and "image" change which steps run
    int64_t duration_us = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool has_audio = false;
    bool hdr = false;
    bool vfr = false;
    std::optional<probe::Fps> fps;
    std::string proxy;  // "video", "audio", anything else: none
    uint32_t proxy_size = 540;
    bool hw_decode = true;
    // Not read from the call: the preparation finds them out (process::Input).
    bool still_image = false;
    std::string source_formats;  // the reader of the asset's own file, from its probe
};

struct SharedMade;  // media/shared_decode.hpp

// What one analysis step receives.
struct AnalysisInput {
    state::AppState& state;
    std::filesystem::path root;          // the project root kept when the preparation started
    const PrepareRequest& req;           // asset id, kind, duration, size, fps, ...
    process::Input media;                // the media input: the proxy once one exists, else the asset's own file
    std::filesystem::path speech;        // the 16 kHz mono speech track; empty when the audio flag is not set
    const SharedMade* shared = nullptr;  // what one decode of the proxy made for the analyses, if any
};

// A step's answer: the number of records it produced (the event's `count`), or nullopt when the step is not
// built yet (no event, no mark). Errors end the preparation.
using AnalysisResult = Result<std::optional<uint64_t>>;

boost::asio::awaitable<AnalysisResult> analysis_silences(const AnalysisInput& in);
boost::asio::awaitable<AnalysisResult> analysis_scenes(const AnalysisInput& in);
boost::asio::awaitable<AnalysisResult> analysis_shots(const AnalysisInput& in);
boost::asio::awaitable<AnalysisResult> analysis_rhythm(const AnalysisInput& in);

// Runs `write` on the open project's connection while holding the project lock, but only when the open
// project's root is `root`; with no project or another one open it writes nothing and succeeds. Blocking:
// call it through run_blocking.
Status analysis_store(state::AppState& state, const std::filesystem::path& root,
                      const std::function<Status(SQLite::Database&)>& write);

// The mark check the pipeline makes before an analysis: true only when the open project is `root` and the
// mark is recorded; no project, another project or a failed check count as not done. Blocking.
bool analysis_marked(state::AppState& state, const std::filesystem::path& root, const std::string& asset_id,
                     const std::string& kind);

}  // namespace zuv::media
