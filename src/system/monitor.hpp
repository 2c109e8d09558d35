// System statistics and GPU readings for the performance view: the managed state SystemMonitor and the
// answers of system_info and system_usage.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "system/reader.hpp"

namespace zuv::state {
struct AppState;
}  // namespace zuv::state

namespace zuv::system {

struct SystemInfo {
    std::string os;
    std::string cpu;
    std::optional<uint64_t> physical_cores;
    uint64_t threads = 0;
    uint64_t memory_bytes = 0;
    std::vector<system::GpuInfo> gpus;
};
// Keys in the order os, cpu, physicalCores, threads, memoryBytes, gpus (name, memoryBytes, driver).
nlohmann::ordered_json to_json(const SystemInfo& info);

struct SystemUsage {
    float cpu = 0;
    float app_cpu = 0;
    uint64_t memory_used = 0;
    uint64_t memory_total = 0;
    uint64_t app_memory = 0;
    std::optional<double> gpu;
    std::optional<uint64_t> gpu_memory;
    uint64_t jobs = 0;
};
// Keys in the order cpu, appCpu, memoryUsed, memoryTotal, appMemory, gpu, gpuMemory, jobs.
nlohmann::ordered_json to_json(const SystemUsage& usage);

// Created once at start-up (system_monitor_new): the reader takes its first CPU reading at once and the
// GPU counters are opened; the cached SystemInfo stays absent until the first system_info.
struct SystemMonitor {
    SystemMonitor();
    explicit SystemMonitor(std::unique_ptr<system::Source> source);
    SystemMonitor(const SystemMonitor&) = delete;
    SystemMonitor& operator=(const SystemMonitor&) = delete;

    // Blocking (reads /proc and /sys); the commands call them on the blocking pool.
    SystemInfo info();
    SystemUsage usage(uint64_t jobs);

private:
    std::unique_ptr<system::Source> source_;
    int own_pid_;
    std::mutex reader_mu_;
    system::StatsReader reader_;
    std::mutex cache_mu_;
    std::optional<SystemInfo> cache_;
    std::mutex gpu_mu_;
    std::optional<system::GpuCounters> gpu_;
};

}  // namespace zuv::system
