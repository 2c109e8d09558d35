// The four analyses of the preparation pipeline: silences of the speech track, scene cuts and shot metrics
// of videos, and the rhythm of the audio. The pipeline checks the marks and sends the events; each step
// measures, then stores its result with its mark in one transaction through analysis_store.
#include <algorithm>
#include <system_error>

#include "analysis/analysis.hpp"
#include "analysis/log.hpp"
#include "analysis/run.hpp"
#include "command/runtime.hpp"
#include "index/schema.hpp"
#include "media/pipeline.hpp"
#include "media/shared_decode.hpp"
#include "process/tools.hpp"
#include "rhythm/rhythm.hpp"
#include "rhythm/store.hpp"
#include "shots/shots.hpp"
#include "state/state.hpp"

namespace fs = std::filesystem;

namespace zuv::media {

namespace {

// The asset's stored scenes, when the preparation's project is still the open one; else none.
Result<std::vector<index::Scene>> scenes_of_own_project(state::AppState& state, const fs::path& root,
                                                        const std::string& asset_id) {
    return state.with_project_slot([&](std::optional<state::OpenProject>& p) -> Result<std::vector<index::Scene>> {
        if (!p || p->root != root || !p->db) return std::vector<index::Scene>{};
        return index::scenes_load(*p->db, asset_id);
    });
}

// A file (links followed) of at least one byte.
bool file_ready(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

// One keyframe picture; none when it cannot be made. Fails only when FFmpeg cannot be found.
boost::asio::awaitable<Result<std::optional<std::string>>> keyframe_make(const process::Input& media,
                                                                         const fs::path& final_path, int64_t best_us) {
    using Keyframe = std::optional<std::string>;
    if (file_ready(final_path)) co_return Keyframe(final_path.string());
    auto ffmpeg = process::ffmpeg_path();
    if (!ffmpeg.ok()) co_return std::move(ffmpeg).error();
    const fs::path temp = part_path(final_path);
    auto out = co_await process::tool_output(*ffmpeg, shots::keyframe_args(media, best_us, temp));
    std::error_code ec;
    if (out.ok()) {
        fs::rename(temp, final_path, ec);
        if (!ec) co_return Keyframe(final_path.string());
    }
    fs::remove(temp, ec);  // a failed run leaves no partial picture behind
    co_return Keyframe();
}

// The keyframe from the pictures of the statistics pass's own sampled frames, when the proxy's run kept them:
// the best frame is one of those frames, so its picture is the one measured. A file already in place is
// used as it is; none when the run kept no pictures, their number is not the frames' or the best time is not
// a sampled frame's (the shot then cuts its keyframe with a run of its own).
std::optional<std::string> keyframe_from_run(const AnalysisInput& in, const std::vector<shots::FrameStats>& frames,
                                             int64_t best_us, const fs::path& final_path) {
    if (file_ready(final_path)) return final_path.string();
    if (!in.shared || !in.shared->keyframes || in.shared->keyframe_count != frames.size()) return std::nullopt;
    auto at = std::find_if(frames.begin(), frames.end(), [&](const shots::FrameStats& f) { return f.t_us == best_us; });
    if (at == frames.end()) return std::nullopt;
    const fs::path picture = *in.shared->keyframes / keyframe_frame_name(static_cast<std::size_t>(at - frames.begin()));
    if (!file_ready(picture)) return std::nullopt;
    // Copied, not moved: two shots may share their best frame (a shot without a sampled frame of its own).
    const fs::path temp = part_path(final_path);
    std::error_code ec;
    fs::copy_file(picture, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, final_path, ec);
    if (!ec) return final_path.string();
    fs::remove(temp, ec);
    return std::nullopt;
}

index::Shot shot_record(const shots::ShotMetrics& m, std::optional<std::string> keyframe) {
    index::Shot shot;
    shot.motion = m.motion;
    shot.brightness = m.brightness;
    shot.contrast = m.contrast;
    shot.colorfulness = m.colorfulness;
    shot.sharpness = m.sharpness;
    shot.best_us = m.best_us;
    shot.keyframe = std::move(keyframe);
    return shot;
}

// Mono 32-bit float at the analysis rate, at most the first 720 s, to standard output.
std::vector<std::string> rhythm_decode_args(const process::Input& media) {
    std::vector<std::string> a{"-hide_banner", "-nostdin", "-v", "error"};
    auto in = media.args();
    a.insert(a.end(), in.begin(), in.end());
    a.insert(a.end(), {"-t", std::to_string(rhythm::kLongestSeconds), "-vn", "-ac", "1", "-ar",
                       std::to_string(rhythm::kSampleRate), "-f", "f32le", "-"});
    return a;
}

}  // namespace

boost::asio::awaitable<AnalysisResult> analysis_silences(const AnalysisInput& in) {
    Result<std::string> log = std::string();
    if (in.shared && in.shared->silences_log)
        log = *in.shared->silences_log;
    else
        log =
            co_await analysis::analysis_run(process::Input(in.speech, kSpeechFormat), "-af", analysis::kSilenceFilter);
    if (!log.ok()) co_return std::move(log).error();
    std::vector<index::Silence> silences = analysis::silences_parse(*log, in.req.duration_us);
    state::AppState& state = in.state;
    const fs::path root = in.root;
    const std::string asset_id = in.req.asset_id;
    Status stored = co_await command::run_blocking([&state, &root, &asset_id, &silences] {
        return analysis_store(state, root,
                              [&](SQLite::Database& db) { return index::silences_save(db, asset_id, silences); });
    });
    if (!stored.ok()) co_return std::move(stored).error();
    co_return std::optional<uint64_t>(index::intervals_kept(silences));
}

boost::asio::awaitable<AnalysisResult> analysis_scenes(const AnalysisInput& in) {
    Result<std::string> log = std::string();
    if (in.shared && in.shared->scenes_log)
        log = *in.shared->scenes_log;
    else
        log = co_await analysis::analysis_run(in.media, "-vf", analysis::kSceneFilter);
    if (!log.ok()) co_return std::move(log).error();
    std::vector<index::Scene> scenes = analysis::scenes_from_cuts(analysis::scene_cuts_parse(*log), in.req.duration_us);
    state::AppState& state = in.state;
    const fs::path root = in.root;
    const std::string asset_id = in.req.asset_id;
    Status stored = co_await command::run_blocking([&state, &root, &asset_id, &scenes] {
        return analysis_store(state, root,
                              [&](SQLite::Database& db) { return index::scenes_save(db, asset_id, scenes); });
    });
    if (!stored.ok()) co_return std::move(stored).error();
    co_return std::optional<uint64_t>(index::intervals_kept(scenes));
}

boost::asio::awaitable<AnalysisResult> analysis_shots(const AnalysisInput& in) {
    state::AppState& state = in.state;
    const fs::path root = in.root;
    const std::string asset_id = in.req.asset_id;
    auto loaded = co_await command::run_blocking(
        [&state, &root, &asset_id] { return scenes_of_own_project(state, root, asset_id); });
    if (!loaded.ok()) co_return std::move(loaded).error();
    const std::vector<index::Scene> scenes = std::move(loaded).value();
    // Without stored scenes there is nothing to measure: no mark, no event.
    if (scenes.empty()) co_return std::optional<uint64_t>();

    Result<std::string> log = std::string();
    if (in.shared && in.shared->shots_log)
        log = *in.shared->shots_log;
    else
        log = co_await analysis::ffmpeg_log_run(shots::shot_stats_args(in.media, true));
    if (!log.ok() && shots::blur_unavailable(log.error().detail()))
        log = co_await analysis::ffmpeg_log_run(shots::shot_stats_args(in.media, false));
    if (!log.ok()) co_return std::move(log).error();
    const std::vector<shots::FrameStats> frames = shots::frame_stats_parse(*log);
    const std::vector<shots::ShotMetrics> metrics = shots::shot_metrics_all(scenes, frames);

    const fs::path thumbs = root / "thumbs";
    std::vector<index::Shot> records;
    records.reserve(metrics.size());
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        const shots::ShotMetrics& m = metrics[i];
        const fs::path final_path = shots::keyframe_path(thumbs, asset_id, i);
        if (std::optional<std::string> taken = keyframe_from_run(in, frames, m.best_us, final_path)) {
            records.push_back(shot_record(m, std::move(taken)));
            continue;
        }
        auto keyframe = co_await keyframe_make(in.media, final_path, m.best_us);
        if (!keyframe.ok()) co_return std::move(keyframe).error();
        records.push_back(shot_record(m, std::move(keyframe).value()));
    }

    Status stored = co_await command::run_blocking([&state, &root, &asset_id, &records] {
        return analysis_store(state, root,
                              [&](SQLite::Database& db) { return index::shots_save(db, asset_id, records); });
    });
    if (!stored.ok()) co_return std::move(stored).error();
    co_return std::optional<uint64_t>(records.size());
}

boost::asio::awaitable<AnalysisResult> analysis_rhythm(const AnalysisInput& in) {
    auto ffmpeg = process::ffmpeg_path();
    if (!ffmpeg.ok()) co_return std::move(ffmpeg).error();
    std::vector<float> samples;
    if (in.shared && in.shared->rhythm) {
        samples = *in.shared->rhythm;
    } else {
        auto bytes = co_await process::tool_output(*ffmpeg, rhythm_decode_args(in.media));
        if (!bytes.ok()) co_return std::move(bytes).error();
        const std::string& b = *bytes;
        samples = rhythm::rhythm_samples_from_bytes(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    }  // the decoder's bytes go here

    // The worker analyses the samples and frees them. They stay owned by this frame, which outlives the
    // wait: run_blocking's closure must not own memory (g++ 12 destroys such temporaries of a co_await
    // expression twice).
    std::vector<float>* owned = &samples;
    auto analyse = [owned] {
        rhythm::Rhythm r = rhythm::rhythm_analyse(*owned, rhythm::kSampleRate);
        std::vector<float>().swap(*owned);
        return r;
    };
    std::optional<rhythm::Rhythm> analysed;
    std::string failure;
    try {
        analysed = co_await command::run_blocking(std::move(analyse));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    if (!analysed) co_return AppError::message("Music analysis stopped: " + failure);

    state::AppState& state = in.state;
    const fs::path root = in.root;
    const std::string asset_id = in.req.asset_id;
    const rhythm::Rhythm& result = *analysed;
    Status stored = co_await command::run_blocking([&state, &root, &asset_id, &result] {
        return analysis_store(state, root,
                              [&](SQLite::Database& db) { return rhythm::rhythm_store(db, asset_id, result); });
    });
    if (!stored.ok()) co_return std::move(stored).error();
    co_return std::optional<uint64_t>(result.beats.size());
}

}  // namespace zuv::media
