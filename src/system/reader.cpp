/*
 * Turns the kernel's text files under /proc and /sys into processor, memory, process and graphics
 * figures. File access goes through a Source, so the parsers work on plain text and answer nullopt
 * or defaults where something is missing. StatsReader keeps its previous readings, because tick
 * counters give a percentage only as the difference between two refreshes; a failed read of the
 * processor or memory totals leaves the old figures standing. Its methods take no lock, so callers
 * must serialise them. The graphics functions keep no state: gpu_counters_open finds the readable
 * files and gpu_read reads them again each time.
 */
#include "system/reader.hpp"

#include "lib/text.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace zuv::system {

namespace {

// The whole trimmed text must be one decimal number: " 42 " gives 42, while "42 kB", "-1", an
// empty text and a value beyond 64 bits give nullopt.
std::optional<uint64_t> to_u64(std::string_view s) {
    s = trim_ascii(s);
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Splits the first line of s at blanks and tabs. The results are views into s, so they are valid
// only as long as its text lives.
std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n') ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
        // Neither inner loop steps over a newline, so without this break the outer loop would
        // never end.
        if (i < s.size() && s[i] == '\n') break;
    }
    return out;
}

// Calls f with each line, without its newline. A closing newline adds no empty line at the end
// ("a\nb\n" gives "a" and "b"), but blank lines in between are passed on, which parse_cpuinfo
// relies on.
template <class F>
void each_line(std::string_view text, F f) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

class HostSource : public Source {
public:
    // Reads to the end of the stream instead of asking for the size first, because files under
    // /proc report a size of 0. A file that opens but is empty gives an empty string, not nullopt.
    std::optional<std::string> read(const std::string& path) override {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream ss;
        ss << in.rdbuf();
        if (in.bad()) return std::nullopt;
        return ss.str();
    }
    // A folder that cannot be opened gives an empty list. The names come in whatever order the
    // system returns them.
    std::vector<std::string> list(const std::string& dir) override {
        std::vector<std::string> out;
        DIR* d = ::opendir(dir.c_str());
        if (!d) return out;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(std::move(n));
        }
        ::closedir(d);
        return out;
    }
    std::optional<std::string> link(const std::string& path) override {
        std::error_code ec;
        fs::path t = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        return t.string();
    }
    uint64_t page_size() override { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }
    int own_pid() override { return static_cast<int>(::getpid()); }
};

}  // namespace

std::unique_ptr<Source> host_source() { return std::make_unique<HostSource>(); }

// ---- parsing ---------------------------------------------------------------------------------------

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
    std::optional<CpuTimes> r;
    uint32_t cpus = 0;
    each_line(text, [&](std::string_view line) {
        auto f = fields(line);
        if (f.empty()) return;
        if (f[0] == "cpu") {
            CpuTimes t;
            // Only the first eight columns are added: the guest times that follow are already
            // contained in user and nice and would count twice. Columns 4 and 5 are idle and
            // iowait, so "cpu 100 0 50 800 50 0 0 0" gives total 1000 and idle 850.
            for (size_t i = 1; i < f.size() && i <= 8; ++i) {
                uint64_t v = to_u64(f[i]).value_or(0);
                t.total += v;
                if (i == 4 || i == 5) t.idle += v;
            }
            r = t;
        } else if (f[0].size() > 3 && f[0].substr(0, 3) == "cpu") {
            ++cpus;
        }
    });
    // The per-processor lines come after the summary line, so their count is filled in once the
    // text is through.
    if (r) r->cpus = cpus;
    return r;
}

std::optional<MemFigures> parse_meminfo(std::string_view text) {
    std::map<std::string, uint64_t, std::less<>> kb;
    each_line(text, [&](std::string_view line) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        auto f = fields(line.substr(colon + 1));
        if (f.empty()) return;
        if (auto v = to_u64(f[0])) {
            // Values are kept in bytes: "16 kB" becomes 16384, and a value without the unit is
            // taken as it stands.
            uint64_t mult = (f.size() > 1 && f[1] == "kB") ? 1024 : 1;
            kb[std::string(trim_ascii(line.substr(0, colon)))] = *v * mult;
        }
    });
    auto get = [&](const char* k) -> std::optional<uint64_t> {
        auto it = kb.find(k);
        if (it == kb.end()) return std::nullopt;
        return it->second;
    };
    auto total = get("MemTotal");
    if (!total) return std::nullopt;
    MemFigures m;
    m.total = *total;
    // Where the kernel gives no estimate of its own, free memory plus buffers and page cache
    // stands in for it.
    if (auto a = get("MemAvailable"))
        m.available = *a;
    else
        m.available = get("MemFree").value_or(0) + get("Buffers").value_or(0) + get("Cached").value_or(0);
    // Callers subtract available from total in unsigned arithmetic, which would wrap if available
    // were larger.
    m.available = std::min(m.available, m.total);
    m.swap_total = get("SwapTotal").value_or(0);
    m.swap_free = get("SwapFree").value_or(0);
    return m;
}

// The process name may itself contain blanks and parentheses, so it is taken to run from the first
// "(" to the last ")": in "7 (a) b) S 1 ..." the name is "a) b" and the fields start at S.
std::optional<PidStat> parse_pid_stat(std::string_view text) {
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    auto pid = to_u64(text.substr(0, open));
    if (!pid) return std::nullopt;
    // After the name: state(3) ppid(4) pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime(14)
    // stime(15) cutime cstime priority nice threads itrealvalue starttime vsize rss(24)
    auto f = fields(text.substr(close + 1));
    // f[0] is field 3, so an index is the field number less 3: utime is 14 - 3 = 11 and rss is 24
    // - 3 = 21, which needs at least 22 entries.
    if (f.size() < 22) return std::nullopt;
    auto ppid = to_u64(f[1]);
    auto ut = to_u64(f[11]);
    auto st = to_u64(f[12]);
    auto rss = to_u64(f[21]);
    if (!ppid || !ut || !st) return std::nullopt;
    PidStat p;
    p.pid = static_cast<int>(*pid);
    p.ppid = static_cast<int>(*ppid);
    p.ticks = *ut + *st;
    p.rss_pages = rss.value_or(0);
    return p;
}

// Blank lines separate one block per logical processor. Threads are counted by "processor" lines,
// cores as distinct pairs of physical id and core id: three blocks with the pairs (0,0), (0,0) and
// (0,1) give 3 threads and 2 cores.
CpuList parse_cpuinfo(std::string_view text) {
    CpuList c;
    std::set<std::pair<std::string, std::string>> cores;
    std::string phys, core;
    bool any_core = false, brand_set = false;
    auto flush = [&] {
        if (!core.empty()) cores.insert({phys, core});
        phys.clear();
        core.clear();
    };
    each_line(text, [&](std::string_view line) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            if (trim_ascii(line).empty()) flush();
            return;
        }
        std::string_view key = trim_ascii(line.substr(0, colon));
        std::string_view val = trim_ascii(line.substr(colon + 1));
        if (key == "processor")
            ++c.threads;
        else if (key == "model name" && !brand_set) {
            c.brand = std::string(val);
            brand_set = true;
        } else if (key == "physical id")
            phys = std::string(val);
        else if (key == "core id") {
            core = std::string(val);
            any_core = true;
        }
    });
    // The last block may end without a blank line, so its core is recorded here; a repeated flush
    // adds nothing, because the ids were cleared.
    flush();
    // Without any "core id" line the number of cores stays unset instead of being reported as 0.
    if (any_core) c.cores = cores.size();
    return c;
}

std::string os_name(const std::optional<std::string>& os_release, const std::optional<std::string>& kernel) {
    std::string pretty;
    if (os_release)
        each_line(*os_release, [&](std::string_view line) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) return;
            std::string_view v = trim_ascii(line.substr(12));
            // Strips one pair of matching quotes; the size check keeps a lone quote from being
            // taken for a pair.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            pretty = std::string(v);
        });
    std::string k = kernel ? std::string(trim_ascii(*kernel)) : "";
    if (pretty.empty() && k.empty()) return "Unknown";
    if (pretty.empty()) return "Linux " + k;
    if (k.empty()) return pretty;
    return pretty + " (Linux " + k + ")";
}

// ---- the process table -----------------------------------------------------------------------------

bool is_app_process(const ProcTable& table, int pid, int own_pid) {
    // Climbs the parent links from pid, so the process itself and its descendants down to the
    // seventh generation match. The step limit also ends the walk should the links form a loop.
    int cur = pid;
    for (int step = 0; step < 8; ++step) {
        if (cur == own_pid) return true;
        auto it = table.find(cur);
        if (it == table.end() || it->second.ppid <= 0) return false;
        cur = it->second.ppid;
    }
    return false;
}

void StatsReader::refresh_cpu() {
    auto t = src_.read("/proc/stat");
    auto now = t ? parse_proc_stat(*t) : std::nullopt;
    if (!now) return;
    if (now->cpus) cpus_ = now->cpus;
    // A load needs an earlier reading and a total that has grown; otherwise the last load stays.
    // With total up by 1000 and idle up by 750 it is (1000 - 750) / 1000 = 25 percent.
    if (last_cpu_ && now->total > last_cpu_->total) {
        double dt = static_cast<double>(now->total - last_cpu_->total);
        // The iowait part of idle can go down between readings, and the unsigned difference would
        // then wrap, so a decrease counts as no idle time.
        double di = now->idle >= last_cpu_->idle ? static_cast<double>(now->idle - last_cpu_->idle) : 0.0;
        load_ = static_cast<float>(std::clamp((dt - di) / dt * 100.0, 0.0, 100.0));
    }
    last_cpu_ = now;
}

void StatsReader::refresh_memory() {
    auto t = src_.read("/proc/meminfo");
    if (!t) return;
    if (auto m = parse_meminfo(*t)) mem_ = *m;
}

// Keeps its own baseline, last_proc_total_, apart from last_cpu_: a refresh_cpu just before has
// already moved that one, and the interval would shrink to almost nothing.
void StatsReader::refresh_processes() {
    auto t = src_.read("/proc/stat");
    auto now = t ? parse_proc_stat(*t) : std::nullopt;
    uint32_t n = now && now->cpus ? now->cpus : std::max<uint32_t>(1, cpus_);
    // Processor time of one processor that passed since the previous process refresh.
    double elapsed = 0;
    // The total adds up the time of all processors, hence the division: 800 ticks on 8 processors
    // are 100 elapsed, and a process that used 50 of them gets 50 percent. A process busy on
    // several processors can exceed 100.
    if (now && last_proc_total_ && now->total > *last_proc_total_)
        elapsed = static_cast<double>(now->total - *last_proc_total_) / n;
    if (now) last_proc_total_ = now->total;

    uint64_t page = src_.page_size();
    ProcTable next;
    for (const auto& name : src_.list("/proc")) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            continue;
        auto text = src_.read("/proc/" + name + "/stat");
        if (!text) continue;  // ended meanwhile
        auto ps = parse_pid_stat(*text);
        if (!ps) continue;
        ProcEntry e;
        e.ppid = ps->ppid;
        e.ticks = ps->ticks;
        e.memory = ps->rss_pages * page;
        auto old = procs_.find(ps->pid);
        // A process seen for the first time has no baseline and gets its share at the next
        // refresh. Fewer ticks than before mean the pid now belongs to another process, so no
        // difference is taken.
        if (old != procs_.end() && elapsed > 0 && e.ticks >= old->second.ticks)
            e.cpu = static_cast<double>(e.ticks - old->second.ticks) / elapsed * 100.0;
        next.emplace(ps->pid, e);
    }
    // The old table is needed until the loop is done; replacing it whole also drops the processes
    // that have ended.
    procs_ = std::move(next);
}

void StatsReader::refresh_cpu_list() {
    auto t = src_.read("/proc/cpuinfo");
    cpu_list_ = t ? parse_cpuinfo(*t) : CpuList{};
    // When cpuinfo names no processors, the count from /proc/stat is used. The refresh_cpu call
    // also starts a new load interval.
    if (cpu_list_.threads == 0) {
        refresh_cpu();
        cpu_list_.threads = cpus_;
    }
}

// ---- graphics adapters -----------------------------------------------------------------------------

PciNames pci_lookup(std::string_view pci_ids, std::string_view vendor, std::string_view device) {
    // Vendor lines start at the margin as "abcd  Name", their devices follow after one tab, and
    // subsystem lines after two tabs are passed over. The ids must be four lower-case hex digits,
    // the form hex_id makes of them.
    PciNames r;
    bool in_vendor = false;
    each_line(pci_ids, [&](std::string_view line) {
        if (line.empty() || line[0] == '#') return;
        // each_line cannot be stopped early, so once the device is found the remaining lines are
        // skipped here.
        if (r.device) return;
        if (line[0] != '\t') {
            if (r.vendor) {  // the vendor's block ended without the device
                in_vendor = false;
                return;
            }
            if (line.size() > 6 && line.substr(0, 4) == vendor && line.substr(4, 2) == "  ") {
                r.vendor = std::string(trim_ascii(line.substr(6)));
                in_vendor = true;
            }
            return;
        }
        if (!in_vendor || line.size() < 2 || line[1] == '\t') return;
        std::string_view l = line.substr(1);
        if (l.size() > 6 && l.substr(0, 4) == device && l.substr(4, 2) == "  ")
            r.device = std::string(trim_ascii(l.substr(6)));
    });
    return r;
}

namespace {

// Brings an id into the form pci_lookup compares: "0xABCD" followed by a newline becomes "abcd",
// and a missing file gives an empty string.
std::string hex_id(const std::optional<std::string>& text) {
    if (!text) return "";
    std::string v(trim_ascii(*text));
    if (v.rfind("0x", 0) == 0) v = v.substr(2);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return v;
}

std::vector<std::string> cards(Source& src) {
    std::vector<std::string> out;
    for (auto& n : src.list("/sys/class/drm")) {
        // Keeps "card0" but not connectors such as "card0-DP-1". The length check ensures that
        // stoi below has a digit to parse.
        if (n.size() <= 4 || n.rfind("card", 0) != 0) continue;
        if (!std::all_of(n.begin() + 4, n.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
        out.push_back(n);
    }
    // Sorted by number, since by text card10 would come before card2.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a.substr(4)) < std::stoi(b.substr(4));
    });
    return out;
}

}  // namespace

std::vector<GpuInfo> gpu_list(Source& src) {
    std::vector<GpuInfo> out;
    std::optional<std::string> ids;
    bool ids_read = false;
    for (auto& card : cards(src)) {
        std::string dev = "/sys/class/drm/" + card + "/device";
        GpuInfo g;
        std::string vendor = hex_id(src.read(dev + "/vendor"));
        std::string device = hex_id(src.read(dev + "/device"));
        std::optional<std::string> driver;
        if (auto l = src.link(dev + "/driver")) driver = fs::path(*l).filename().string();
        if (!vendor.empty()) {
            // The id list is read at most once per call, and only if some card has a vendor id;
            // the flag also remembers a failed read.
            if (!ids_read) {
                ids = src.read("/usr/share/misc/pci.ids");
                ids_read = true;
            }
            PciNames names = ids ? pci_lookup(*ids, vendor, device) : PciNames{};
            std::string v = names.vendor.value_or("PCI vendor " + vendor);
            // An id without an entry is shown as itself, for example "PCI vendor abcd device
            // 1234".
            g.name = names.device ? v + " " + *names.device : v + " device " + device;
        } else {
            g.name = driver.value_or(card);
        }
        if (auto vram = src.read(dev + "/mem_info_vram_total")) g.memory_bytes = to_u64(*vram);
        if (driver) {
            std::string text = *driver;
            if (auto ver = src.read("/sys/module/" + *driver + "/version")) {
                std::string_view v = trim_ascii(*ver);
                if (!v.empty()) text += " " + std::string(v);
            }
            g.driver = text;
        }
        out.push_back(std::move(g));
    }
    return out;
}

// A trial read decides which files are kept, and only their paths are stored. With none readable
// the answer is nullopt, and SystemMonitor::usage then skips the GPU reading.
std::optional<GpuCounters> gpu_counters_open(Source& src) {
    GpuCounters c;
    for (auto& card : cards(src)) {
        std::string dev = "/sys/class/drm/" + card + "/device";
        if (src.read(dev + "/gpu_busy_percent")) c.busy.push_back(dev + "/gpu_busy_percent");
        if (src.read(dev + "/mem_info_vram_used")) c.vram_used.push_back(dev + "/mem_info_vram_used");
    }
    if (c.busy.empty() && c.vram_used.empty()) return std::nullopt;
    return c;
}

GpuReading gpu_read(Source& src, const GpuCounters& c) {
    GpuReading r;
    for (auto& f : c.busy) {
        auto t = src.read(f);
        if (!t) continue;
        std::string_view v = trim_ascii(*t);
        double d = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
        if (ec != std::errc()) continue;
        r.load = r.load.value_or(0) + d;
    }
    // The loads of several cards are added up and capped, so 60 and 70 give 100. If no file gave a
    // number, the load stays absent instead of 0.
    if (r.load) r.load = std::clamp(*r.load, 0.0, 100.0);
    for (auto& f : c.vram_used) {
        auto t = src.read(f);
        if (!t) continue;
        if (auto v = to_u64(*t)) {
            uint64_t cur = r.memory.value_or(0);
            // The sum stops at the largest 64-bit value instead of wrapping round to a small one.
            r.memory = (UINT64_MAX - cur < *v) ? UINT64_MAX : cur + *v;
        }
    }
    return r;
}

}  // namespace zuv::system
