// One decode of the preparation's proxy for every step after it: a single FFmpeg run whose filter graph
// splits the pictures and the sound into the sprite sheet, the peaks' samples, the speech track, the
// silence, scene and shot logs and the rhythm's samples. Each branch is the very filter chain its own step
// runs on the same file, so the files and logs are byte for byte the ones the steps make alone; the steps
// take what it made and run themselves only for what it did not make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/result.hpp"
#include "media/steps.hpp"
#include "process/input.hpp"
#include "state/state.hpp"

namespace zuv::media {

// The branches wanted: each is asked only when its step would run.
struct SharedWanted {
    std::optional<SpriteLayout> sprite;
    bool peaks = false;
    bool speech = false;
    bool silences = false;
    bool scenes = false;
    bool shots = false;
    bool rhythm = false;
    // Worth a run of its own: two branches or more (one branch is its step's own run).
    bool worth() const;
};

// What the run made; a branch that made nothing (a clip too short for a sprite frame, say) is left empty,
// and its step then runs alone as before.
struct SharedMade {
    std::optional<std::filesystem::path> sprite;  // the sheet in its ".part." file, to be moved into place
    std::optional<std::vector<uint8_t>> peaks;    // the levels
    std::optional<std::filesystem::path> speech;  // the track in its ".part." file
    std::optional<std::string> silences_log, scenes_log, shots_log;
    std::optional<std::vector<float>> rhythm;  // the samples
};

// FFmpeg's arguments for the wanted branches, writing into the given files (raw peaks and rhythm samples
// go to `peaks_raw` and `rhythm_raw`).
struct SharedFiles {
    std::filesystem::path sprite, peaks_raw, speech, rhythm_raw;
};
std::vector<std::string> shared_decode_args(const process::Input& media, const SharedWanted& wanted,
                                            const SharedFiles& files);

// The lines of one named filter in FFmpeg's log (its "[name @ 0x…]" prefix kept).
std::string shared_log_of(std::string_view log, std::string_view filter);

// Runs the decode; cancellable ("Cancelled"). Any other failure answers an empty SharedMade with its
// files removed: every step then runs alone and reports its own failure as it always has.
boost::asio::awaitable<Result<SharedMade>> shared_decode_run(const std::filesystem::path& root,
                                                             const std::string& asset_id, const process::Input& media,
                                                             const SharedWanted& wanted,
                                                             const state::JobHandle& handle);

}  // namespace zuv::media
