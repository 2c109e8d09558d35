// The system-statistics reader: figures from /proc and /sys behind a small source interface, so that the
// arithmetic is tested on synthetic tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::system {

// Where the figures come from. Paths are absolute ("/proc/stat", "/sys/class/drm").
class Source {
public:
    virtual ~Source() = default;
    // The whole text of a file; nullopt when it cannot be read.
    virtual std::optional<std::string> read(const std::string& path) = 0;
    // The entry names of a folder (empty when it cannot be listed).
    virtual std::vector<std::string> list(const std::string& dir) = 0;
    // The target of a symbolic link; nullopt when it is none.
    virtual std::optional<std::string> link(const std::string& path) = 0;
    virtual uint64_t page_size() = 0;
    virtual int own_pid() = 0;
};

// The machine's own /proc, /sys and /etc.
std::unique_ptr<Source> host_source();

// ---- parsing ---------------------------------------------------------------------------------------

struct CpuTimes {
    uint64_t total = 0;  // user+nice+system+idle+iowait+irq+softirq+steal of the "cpu" line
    uint64_t idle = 0;   // idle+iowait
    uint32_t cpus = 0;   // number of "cpuN" lines
};
std::optional<CpuTimes> parse_proc_stat(std::string_view text);

struct MemFigures {
    uint64_t total = 0;      // bytes (MemTotal)
    uint64_t available = 0;  // bytes (MemAvailable, else MemFree+Buffers+Cached)
    uint64_t swap_total = 0;
    uint64_t swap_free = 0;
};
std::optional<MemFigures> parse_meminfo(std::string_view text);

struct PidStat {
    int pid = 0;
    int ppid = 0;
    uint64_t ticks = 0;      // utime + stime
    uint64_t rss_pages = 0;  // resident set size
};
// One /proc/<pid>/stat line (the command name may hold blanks and parentheses).
std::optional<PidStat> parse_pid_stat(std::string_view text);

struct CpuList {
    std::string brand;              // "model name" of the first processor, trimmed
    uint32_t threads = 0;           // "processor" entries
    std::optional<uint64_t> cores;  // distinct (physical id, core id) pairs; null without core ids
};
CpuList parse_cpuinfo(std::string_view text);

// PRETTY_NAME of os-release, with the kernel release; "Unknown" when neither is known.
std::string os_name(const std::optional<std::string>& os_release, const std::optional<std::string>& kernel);

// ---- the process table -----------------------------------------------------------------------------

struct ProcEntry {
    int ppid = 0;
    uint64_t ticks = 0;
    uint64_t memory = 0;  // bytes
    double cpu = 0;       // percent of one processor since the previous refresh (0 when new)
};
using ProcTable = std::map<int, ProcEntry>;

// The process itself or one of its descendants: the chain of the process and at most 7 ancestors reaches
// the own process id.
bool is_app_process(const ProcTable& table, int pid, int own_pid);

class StatsReader {
public:
    explicit StatsReader(Source& src) : src_(src) {}

    // Overall load since the previous refresh (the first refresh gives 0 and is the start point).
    void refresh_cpu();
    float cpu_load() const { return load_; }
    uint32_t cpus() const { return cpus_; }

    void refresh_memory();
    const MemFigures& memory() const { return mem_; }

    // Reads every /proc/<pid>/stat; ended processes leave the table; each one's load is computed against
    // the processor time elapsed since the previous process refresh.
    void refresh_processes();
    const ProcTable& processes() const { return procs_; }

    void refresh_cpu_list();
    const CpuList& cpu_list() const { return cpu_list_; }

private:
    Source& src_;
    std::optional<CpuTimes> last_cpu_;
    float load_ = 0;
    uint32_t cpus_ = 0;
    MemFigures mem_;
    std::optional<uint64_t> last_proc_total_;
    ProcTable procs_;
    CpuList cpu_list_;
};

// ---- graphics adapters -----------------------------------------------------------------------------

struct GpuInfo {
    std::string name;
    std::optional<uint64_t> memory_bytes;
    std::optional<std::string> driver;
};

// The names of vendor and device ids ("8086", "1234", lower-case hex) in a pci.ids text.
struct PciNames {
    std::optional<std::string> vendor;
    std::optional<std::string> device;
};
PciNames pci_lookup(std::string_view pci_ids, std::string_view vendor, std::string_view device);

// The adapters under /sys/class/drm (card0, card1, ...; connectors skipped), named from the PCI id
// database at /usr/share/misc/pci.ids.
std::vector<GpuInfo> gpu_list(Source& src);

// The sysfs files that give GPU load and memory in use (amdgpu's gpu_busy_percent, mem_info_vram_used).
struct GpuCounters {
    std::vector<std::string> busy;
    std::vector<std::string> vram_used;
};
std::optional<GpuCounters> gpu_counters_open(Source& src);
struct GpuReading {
    std::optional<double> load;      // percent, 0..100
    std::optional<uint64_t> memory;  // bytes
};
GpuReading gpu_read(Source& src, const GpuCounters& c);

}  // namespace zuv::system
