// Shot metrics: per-scene motion, brightness, contrast, colourfulness and sharpness from one FFmpeg pass that
// samples the picture at 4 frames per second, the best frame of each shot, and the keyframe file names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/values.hpp"
#include "process/input.hpp"

namespace zuv::shots {

struct FrameStats {
    int64_t t_us = 0;
    double yavg = 0, ylow = 0, yhigh = 0, satavg = 0, ydif = 0;
    std::optional<double> blur;  // higher is blurrier
};

struct ShotMetrics {
    std::optional<double> sharpness;
    double motion = 0, brightness = 0, contrast = 0, colorfulness = 0;
    int64_t best_us = 0;
};

// The statistics pass's filter chain, ending in metadata=print; blurdetect only when with_blur is true.
std::string shot_stats_filter(bool with_blur);
// The statistics pass: "-hide_banner", "-nostdin", "-nostats", "-i", input, "-an", "-vf", filter, "-f",
// "null", "-"; the filter has blurdetect only when with_blur is true.
std::vector<std::string> shot_stats_args(const process::Input& input, bool with_blur);

// Whether a failed statistics pass should be retried without blurdetect.
bool blur_unavailable(std::string_view failure_text);

std::vector<FrameStats> frame_stats_parse(std::string_view log);

// Measures of the frames sampled in [start_us, end_us), or of the frame nearest the midpoint when none lies
// there; none when there are no frames at all.
std::optional<ShotMetrics> shot_metrics(const std::vector<FrameStats>& frames, int64_t start_us, int64_t end_us);

// One ShotMetrics per scene, the neutral measures where there are no frames.
std::vector<ShotMetrics> shot_metrics_all(const std::vector<analysis::Scene>& scenes,
                                          const std::vector<FrameStats>& frames);

// The keyframe of shot `position`: <thumbs>/<asset>_shotNNN.jpg, at least three digits.
std::filesystem::path keyframe_path(const std::filesystem::path& thumbs, const std::string& asset_id,
                                    std::size_t position);

// best_us as seconds with exactly three decimals, for the input seek.
std::string seek_time_text(int64_t best_us);

// The keyframe run's arguments after the program name.
std::vector<std::string> keyframe_args(const process::Input& input, int64_t best_us,
                                       const std::filesystem::path& temp_out);

}  // namespace zuv::shots
