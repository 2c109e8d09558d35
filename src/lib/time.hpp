// Conversions of media time.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zuv {

// Seconds to microseconds: × 1,000,000, rounded half away from zero, saturated to int64; NaN gives 0.
inline int64_t seconds_to_us(double seconds) {
    if (std::isnan(seconds)) return 0;
    const double us = std::round(seconds * 1'000'000.0);
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (us >= limit) return std::numeric_limits<int64_t>::max();
    if (us < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(us);
}

}  // namespace zuv
