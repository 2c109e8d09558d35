// One decode for every step after the proxy: a single FFmpeg run whose filter graph splits the pictures and
// the sound into the sprite sheet, the peaks' samples, the speech track, the silence, scene and shot logs and
// the rhythm's samples. Either the proxy's own run on the source feeds the branches (the proxy made in the
// same run, byte for byte as alone), or, when the proxy is already there or cannot be made that way, a run of
// its own decodes the proxy; each branch is the very filter chain its own step runs, and the steps take what
// it made and run themselves only for what it did not make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "command/call.hpp"
#include "lib/result.hpp"
#include "media/pipeline.hpp"
#include "media/steps.hpp"
#include "process/input.hpp"
#include "state/state.hpp"

namespace zuv::media {

// The branches wanted: each is asked only when its step would run.
struct SharedWanted {
    // Only in the proxy's own run, which decodes the source: the poster's seek ("1.000"), when it is made
    // there, and the shots' keyframes (every sampled frame of the statistics pass, 384 pixels wide).
    std::optional<std::string> poster_seek;
    bool keyframes = false;
    std::optional<SpriteLayout> sprite;
    bool peaks = false;
    bool speech = false;
    bool silences = false;
    bool scenes = false;
    bool shots = false;
    bool rhythm = false;
    // Worth a run of its own: two branches or more (one branch is its step's own run).
    bool worth() const;
    bool any() const;
};

// What the run made; a branch that made nothing (a clip too short for a sprite frame, say) is left empty,
// and its step then runs alone as before.
struct SharedMade {
    std::optional<std::filesystem::path> sprite;  // the sheet in its ".part." file, to be moved into place
    std::optional<std::vector<uint8_t>> peaks;    // the levels
    std::optional<std::filesystem::path> speech;  // the track in its ".part." file
    std::optional<std::string> silences_log, scenes_log, shots_log;
    std::optional<std::vector<float>> rhythm;  // the samples
    // The statistics pass's sampled frames as pictures, in its order ("000000.jpg", ...), and their number.
    std::optional<std::filesystem::path> keyframes;
    std::size_t keyframe_count = 0;
};

// The name of sampled frame `index` in SharedMade::keyframes.
std::string keyframe_frame_name(std::size_t index);

// The longest media whose sampled frames are kept as pictures for the keyframes (four a second: 2,400 files,
// some 40 MB, at ten minutes); longer media cut each keyframe with a run of its own, whose start is then a
// small share of the proxy's time.
inline constexpr int64_t kKeyframesFromRunUpToUs = 600'000'000;

// FFmpeg's arguments for the wanted branches, writing into the given files (raw peaks and rhythm samples
// go to `peaks_raw` and `rhythm_raw`).
struct SharedFiles {
    std::filesystem::path sprite, peaks_raw, speech, rhythm_raw;
    std::filesystem::path poster;     // the poster's ".part." file (the proxy's own run only)
    std::filesystem::path keyframes;  // a folder for the sampled frames' pictures (the proxy's own run only)
};
SharedFiles shared_files_of(const std::filesystem::path& root, const std::string& asset_id);
// Removes what a run may have left in those files; quiet.
void shared_files_clear(const SharedFiles& files);
std::vector<std::string> shared_decode_args(const process::Input& media, const SharedWanted& wanted,
                                            const SharedFiles& files);

// The same branches fed by the proxy's own run on the source: the pictures split after the proxy's scaler
// (the frames its encoder takes) and the sound after its conversion to the encoder's 48 kHz stereo, the proxy
// written to `proxy_out` with its own output options. A source without a sound branch keeps "0:a:0?".
std::vector<std::string> fused_proxy_args(const PrepareRequest& req, const std::string& encoder, bool hw_decode,
                                          const std::filesystem::path& proxy_out, const SharedWanted& wanted,
                                          const SharedFiles& files);
// Whether the proxy may be made in that run: a video proxy of a source with a known duration (the sprite
// layout needs it) at its own frame rate (a variable rate is made constant after the graph).
bool fused_proxy_fits(const PrepareRequest& req);

// The proxy's progress, held back while the poster that comes before it is still being made in the proxy's
// own run: the events keep their order (poster, then the proxy's progress) and none is lost.
class ProgressGate {
public:
    ProgressGate(const command::Channel& channel, bool open) : channel_(channel), open_(open) {}
    void send(double value);
    // Sends what was held, in order; from then on every value goes out at once.
    void open();
    bool is_open() const { return open_; }

private:
    const command::Channel& channel_;
    bool open_;
    std::vector<double> held_;
};

struct FusedMade {
    std::filesystem::path proxy;  // in place
    SharedMade shared;
};
// Makes the proxy and the wanted branches in one run, sending the proxy's progress through `gate`. A poster
// asked for (`wanted.poster_seek`) is moved into place and its event sent as soon as FFmpeg has written it,
// and the gate opened then; one that never came leaves the gate closed for the caller to make it alone.
// Cancellable ("Cancelled"); nullopt when the run failed, its files removed: the proxy and the steps are then
// made as they are without it, with their own errors.
boost::asio::awaitable<Result<std::optional<FusedMade>>> fused_proxy_run(
    state::AppState& state, const std::filesystem::path& root, const PrepareRequest& req, const SharedWanted& wanted,
    const state::JobHandle& handle, const command::Channel& channel, ProgressGate& gate);

// The lines of one named filter in FFmpeg's log (its "[name @ 0x…]" prefix kept).
std::string shared_log_of(std::string_view log, std::string_view filter);

// Runs the decode; cancellable ("Cancelled"). Any other failure answers an empty SharedMade with its
// files removed: every step then runs alone and reports its own failure as it always has.
boost::asio::awaitable<Result<SharedMade>> shared_decode_run(const std::filesystem::path& root,
                                                             const std::string& asset_id, const process::Input& media,
                                                             const SharedWanted& wanted,
                                                             const state::JobHandle& handle);

}  // namespace zuv::media
