// The values the analyses produce and the index stores: scenes, silences and shots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zuv::analysis {

struct Scene {
    int64_t start_us = 0;
    int64_t end_us = 0;
    double score = 0;
};

struct Silence {
    int64_t start_us = 0;
    int64_t end_us = 0;
};

struct Shot {
    double motion = 0, brightness = 0, contrast = 0, colorfulness = 0;
    std::optional<double> sharpness{};
    int64_t best_us = 0;
    std::optional<std::string> keyframe{};
};

}  // namespace zuv::analysis
