// System statistics and GPU readings for the performance view.
#pragma once

namespace zuv {

struct SystemMonitor {
    SystemMonitor() = default;
    SystemMonitor(const SystemMonitor&) = delete;
    SystemMonitor& operator=(const SystemMonitor&) = delete;
};

}  // namespace zuv
