/*
 * Gathers the machine's figures through a Source and a StatsReader and turns them into ordered
 * JSON. The machine description is built on first demand and then answered from a cache, while the
 * usage figures are read afresh on each call. CPU percentages are differences between two
 * readings, so the constructor takes the first one and later calls measure the time since the
 * previous reading. The reader, the cache and the GPU counters have a mutex each, and no method
 * holds two of them at once.
 */
#include "system/monitor.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

namespace zuv::system {

// A figure that could not be determined is written as null, so its key is present either way.
nlohmann::ordered_json to_json(const SystemInfo& info) {
    nlohmann::ordered_json j;
    j["os"] = info.os;
    j["cpu"] = info.cpu;
    if (info.physical_cores)
        j["physicalCores"] = *info.physical_cores;
    else
        j["physicalCores"] = nullptr;
    j["threads"] = info.threads;
    j["memoryBytes"] = info.memory_bytes;
    auto gpus = nlohmann::ordered_json::array();
    for (auto& g : info.gpus) {
        nlohmann::ordered_json e;
        e["name"] = g.name;
        if (g.memory_bytes)
            e["memoryBytes"] = *g.memory_bytes;
        else
            e["memoryBytes"] = nullptr;
        if (g.driver)
            e["driver"] = *g.driver;
        else
            e["driver"] = nullptr;
        gpus.push_back(std::move(e));
    }
    j["gpus"] = std::move(gpus);
    return j;
}

namespace {

// The double whose shortest form is the float's shortest form (52.59939f, not 52.599388122558594), so a
// 32-bit figure is written with the digits it has.
double float_value(float f) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    if (ec != std::errc()) return f;
    double d = f;
    std::from_chars(buf, end, d);
    return d;
}

}  // namespace

nlohmann::ordered_json to_json(const SystemUsage& u) {
    nlohmann::ordered_json j;
    j["cpu"] = float_value(u.cpu);
    j["appCpu"] = float_value(u.app_cpu);
    j["memoryUsed"] = u.memory_used;
    j["memoryTotal"] = u.memory_total;
    j["appMemory"] = u.app_memory;
    if (u.gpu)
        j["gpu"] = *u.gpu;
    else
        j["gpu"] = nullptr;
    if (u.gpu_memory)
        j["gpuMemory"] = *u.gpu_memory;
    else
        j["gpuMemory"] = nullptr;
    j["jobs"] = u.jobs;
    return j;
}

SystemMonitor::SystemMonitor() : SystemMonitor(system::host_source()) {}

// source_ has to be initialised first, since own_pid_ and reader_ are both built from it; the
// declaration order in the class guarantees this.
SystemMonitor::SystemMonitor(std::unique_ptr<system::Source> source)
        : source_(std::move(source)), own_pid_(source_->own_pid()), reader_(*source_) {
    reader_.refresh_cpu();
    gpu_ = system::gpu_counters_open(*source_);
}

SystemUsage SystemMonitor::usage(uint64_t jobs) {
    SystemUsage u;
    {
        std::lock_guard lk(reader_mu_);
        reader_.refresh_cpu();
        reader_.refresh_memory();
        reader_.refresh_processes();
        double cpu_sum = 0;
        uint64_t mem_sum = 0;
        const auto& table = reader_.processes();
        for (const auto& [pid, e] : table) {
            if (!system::is_app_process(table, pid, own_pid_)) continue;
            cpu_sum += e.cpu;
            mem_sum += e.memory;
        }
        // hardware_concurrency may answer 0, so the outer max keeps the divisor at 1 or more.
        uint32_t n = std::max<uint32_t>(1, reader_.cpus() ? reader_.cpus() : std::thread::hardware_concurrency());
        // Each entry's cpu is a percentage of one processor, so the sum is divided by their
        // number: 150 and 50 on 8 processors give 200 / 8 = 25.
        u.app_cpu = static_cast<float>(std::min(100.0, cpu_sum / n));
        u.cpu = reader_.cpu_load();
        u.memory_total = reader_.memory().total;
        // parse_meminfo caps available at total, so this unsigned subtraction does not wrap.
        u.memory_used = reader_.memory().total - reader_.memory().available;
        u.app_memory = mem_sum;
    }
    {
        std::lock_guard lk(gpu_mu_);
        if (gpu_) {
            auto r = system::gpu_read(*source_, *gpu_);
            u.gpu = r.load;
            u.gpu_memory = r.memory;
        }
    }
    u.jobs = jobs;
    return u;
}

SystemInfo SystemMonitor::info() {
    {
        // The lock covers just the lookup, so a caller is not held up here while another gathers
        // the answer.
        std::lock_guard lk(cache_mu_);
        if (cache_) return *cache_;
    }
    SystemInfo info;
    {
        std::lock_guard lk(reader_mu_);
        reader_.refresh_memory();
        reader_.refresh_cpu_list();
        info.cpu = reader_.cpu_list().brand;
        info.threads = reader_.cpu_list().threads;
        info.physical_cores = reader_.cpu_list().cores;
        info.memory_bytes = reader_.memory().total;
    }
    if (info.threads == 0) info.threads = std::max(1u, std::thread::hardware_concurrency());
    info.os = system::os_name(source_->read("/etc/os-release"), source_->read("/proc/sys/kernel/osrelease"));
    // The adapters, asked once per run (the answer is cached below).
    info.gpus = system::gpu_list(*source_);
    std::lock_guard lk(cache_mu_);
    cache_ = info;
    return info;
}

}  // namespace zuv::system
