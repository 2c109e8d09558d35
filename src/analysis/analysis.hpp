// Silence and scene analysis: FFmpeg decodes into its null output through one detection filter, and the
// filter's log lines become intervals in microseconds.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/values.hpp"

namespace zuv::analysis {

// Every stretch below -35 dB for at least 0.35 s.
inline constexpr const char* kSilenceFilter = "silencedetect=noise=-35dB:d=0.35";
// Frames whose scene-change score exceeds 0.3, measured on 160-pixel-wide pictures, logged with metadata.
inline constexpr const char* kSceneFilter = "scale=160:-2,select='gt(scene,0.3)',metadata=print";
// Cuts closer than this to the previous kept cut, or to the end, are dropped.
inline constexpr int64_t kShortestSceneUs = 500'000;

struct SceneCut {
    int64_t t_us = 0;  // the first frame after the cut
    double score = 0;  // its scene-change score
};

// Silences of a silencedetect log, in log order. Only intervals that end after they start are kept; an end
// beyond duration_us is cut to it, and a silence still open at the end of the log closes at duration_us.
std::vector<analysis::Silence> silences_parse(std::string_view log, int64_t duration_us);

// Cuts of a select+metadata log: a "pts_time:" line followed by its "lavfi.scene_score=" line.
std::vector<SceneCut> scene_cuts_parse(std::string_view log);

// Scenes between the kept cuts, the first from 0 with score 1.0, the last to end_us. Never empty; the single
// scene of a media without a known duration may end at or before its start (the writes leave it out).
std::vector<analysis::Scene> scenes_from_cuts(const std::vector<SceneCut>& cuts, int64_t end_us);

}  // namespace zuv::analysis
