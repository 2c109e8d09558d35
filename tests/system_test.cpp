// System information and usage: the arithmetic on synthetic /proc and /sys tables, and the real machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include "system/monitor.hpp"
#include "system/reader.hpp"

using namespace zuv;
using namespace zuv::system;

namespace {

// /proc and /sys as a table of texts.
class FakeSource : public Source {
public:
    // Maps a full path to the text a read answers. A test changes the machine by rewriting an
    // entry between two calls, and erasing a process's stat entry makes that process end.
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> links;
    // Counts each attempt to read a path, found or not, so a test can prove that a file is opened
    // just once.
    std::map<std::string, int> reads;
    // The root of the process tree the usage figures add up; the usage test gives its own program
    // this id.
    int pid = 100;

    std::optional<std::string> read(const std::string& path) override {
        ++reads[path];
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    // There are no real folders, so the entries come from the paths in both tables: what follows
    // the folder's name, up to the next slash. With "/proc/100/stat" and "/proc/meminfo" stored,
    // listing "/proc" answers "100" and "meminfo". The set drops the repeats that several files
    // below one folder would give.
    std::vector<std::string> list(const std::string& dir) override {
        std::set<std::string> out;
        std::string prefix = dir + "/";
        for (auto& m : {files, links})
            for (auto& [p, _] : m)
                if (p.rfind(prefix, 0) == 0)
                    out.insert(p.substr(prefix.size(), p.find('/', prefix.size()) - prefix.size()));
        return {out.begin(), out.end()};
    }
    std::optional<std::string> link(const std::string& path) override {
        auto it = links.find(path);
        if (it == links.end()) return std::nullopt;
        return it->second;
    }
    uint64_t page_size() override { return 4096; }
    int own_pid() override { return pid; }

    // The "cpu" line with the given busy and idle ticks, and n processors.
    void stat(uint64_t busy, uint64_t idle, int n = 8) {
        // Busy ticks go in the user column and idle ticks in the fourth, so the total is busy +
        // idle. The per-processor lines hold fixed figures, because their number is what matters.
        std::string s = "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n";
        for (int i = 0; i < n; ++i) s += "cpu" + std::to_string(i) + " 1 0 0 1 0 0 0 0 0 0\n";
        s += "intr 1 2 3\nctxt 5\n";
        files["/proc/stat"] = s;
    }
    // The default name holds spaces and parentheses, so a parser that splits at spaces or stops at
    // the first ")" reads the wrong columns for every process made here.
    void proc(int p, int ppid, uint64_t ticks, uint64_t rss_pages, const std::string& name = "zu v) (x") {
        // utime = ticks, stime = 0
        files["/proc/" + std::to_string(p) + "/stat"] =
            std::to_string(p) + " (" + name + ") S " + std::to_string(ppid) + " 1 1 0 -1 0 0 0 0 0 " +
            std::to_string(ticks) + " 0 0 0 20 0 1 0 100 1000 " + std::to_string(rss_pages) + " 0 0 0\n";
    }
};

// Free and available memory differ on purpose: used memory is total less available, 16000000 -
// 6000000 = 10000000 kB, where MemFree would give 15000000.
const char* kMeminfo =
    "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    6000000 kB\n"
    "Buffers:          100 kB\nCached:           200 kB\nSwapTotal:       2000000 kB\nSwapFree:        1000000 kB\n";

}  // namespace

TEST(Parse, ProcTablesAndCpuinfo) {
    auto t = parse_proc_stat("cpu  10 2 3 100 5 1 1 1 7 7\ncpu0 1 1 1 1\ncpu1 1 1 1 1\nintr 3\n");
    ASSERT_TRUE(t);
    // The first eight columns add up: 10 + 2 + 3 + 100 + 5 + 1 + 1 + 1 = 123. The two sevens after
    // them are left out.
    EXPECT_EQ(t->total, 123u);  // guest columns are inside user already
    // Waiting for input and output counts as idle: 100 + 5.
    EXPECT_EQ(t->idle, 105u);
    EXPECT_EQ(t->cpus, 2u);

    auto m = parse_meminfo(kMeminfo);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->total, 16000000ull * 1024);
    EXPECT_EQ(m->available, 6000000ull * 1024);

    // The name itself holds parentheses, so the fields must be counted from the last ")". The
    // ticks are user plus system time, 30 + 12 = 42.
    auto p = parse_pid_stat("42 (a (b) c) R 7 1 1 0 -1 0 0 0 0 0 30 12 0 0 20 0 1 0 100 1000 55 0\n");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pid, 42);
    EXPECT_EQ(p->ppid, 7);
    EXPECT_EQ(p->ticks, 42u);
    EXPECT_EQ(p->rss_pages, 55u);

    // Cores are counted as distinct pairs of physical id and core id: (0,0), (0,0) and (0,1) make
    // two cores for three threads.
    auto c = parse_cpuinfo(
        "processor\t: 0\nmodel name\t:   Ryzen 7   \nphysical id\t: 0\ncore id\t: 0\n\n"
        "processor\t: 1\nmodel name\t: Ryzen 7\nphysical id\t: 0\ncore id\t: 0\n\n"
        "processor\t: 2\nmodel name\t: Ryzen 7\nphysical id\t: 0\ncore id\t: 1\n\n");
    EXPECT_EQ(c.brand, "Ryzen 7");
    EXPECT_EQ(c.threads, 3u);
    EXPECT_EQ(c.cores, 2u);
    // Without those ids the core count stays unknown; it is not guessed from the number of
    // threads.
    EXPECT_EQ(parse_cpuinfo("processor : 0\n").cores, std::nullopt);

    EXPECT_EQ(os_name(std::string("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"), std::string("6.1.0\n")),
              "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)");
    EXPECT_EQ(os_name(std::nullopt, std::nullopt), "Unknown");
}

TEST(Usage, AppCpuIsTheShareOfTheWholeMachineOverDescendants) {
    auto src = std::make_unique<FakeSource>();
    // The monitor takes ownership below, but moving the pointer leaves the object where it is, so
    // this reference can still change the tables while the monitor lives.
    FakeSource& f = *src;
    f.files["/proc/meminfo"] = kMeminfo;
    // The starting point for the differences. The later reading of 600 busy and 200 idle ticks is
    // then 800 ticks passed, 100 for each of 8 processors.
    f.stat(0, 0);
    // 100 is the program; 101 its child, 102 a grandchild; 200 a stranger; 300..308 a chain 1..9 below 100.
    f.proc(1, 0, 0, 1);
    f.proc(100, 1, 0, 100);
    f.proc(101, 100, 0, 10);
    f.proc(102, 101, 0, 1);
    f.proc(200, 1, 0, 1000);
    int parent = 100;
    // Each process is the child of the one before, so 300 is one generation below the program and
    // 308 is nine.
    for (int i = 0; i < 9; ++i) {
        f.proc(300 + i, parent, 0, 1000);
        parent = 300 + i;
    }
    SystemMonitor m(std::move(src));  // first CPU reading at start
    SystemUsage first = m.usage(0);
    EXPECT_FLOAT_EQ(first.app_cpu, 0);  // every process is new
    // 7 generations below counts, 8 does not: 300..306 are 1..7 below, 307 and 308 are 8 and 9 below.
    EXPECT_EQ(first.app_memory, (100 + 10 + 1 + 7 * 1000) * 4096ull);

    // 8 processors, 100 ticks each pass; the program's processes use 400 ticks = 400 % of one processor.
    f.stat(600, 200);
    f.proc(100, 1, 200, 100);
    f.proc(101, 100, 100, 10);
    f.proc(102, 101, 100, 1);
    f.proc(200, 1, 300, 1000);
    f.proc(307, 306, 500, 1000);  // too far below: not counted
    // Between the readings 100, 101 and 102 used 200 + 100 + 100 = 400 of 800 ticks, hence 50. The
    // stranger's 300 ticks count only towards the machine, which was busy for 600 of 800, hence
    // 75.
    SystemUsage u = m.usage(3);
    EXPECT_FLOAT_EQ(u.app_cpu, 50);
    EXPECT_FLOAT_EQ(u.cpu, 75);
    EXPECT_EQ(u.memory_total, 16000000ull * 1024);
    EXPECT_EQ(u.memory_used, 10000000ull * 1024);
    EXPECT_EQ(u.jobs, 3u);
    // The tables hold no graphics card, so both figures are absent, which is different from a load
    // of zero.
    EXPECT_FALSE(u.gpu);
    EXPECT_FALSE(u.gpu_memory);

    // A process that ended leaves the table; the cap is 100.
    f.files.erase("/proc/102/stat");
    // This adds 800 busy ticks and no idle ones. The program's 4000 new ticks would be 500 % of
    // that, so the figure must be cut to 100.
    f.stat(1400, 200);
    f.proc(100, 1, 200 + 4000, 100);
    SystemUsage capped = m.usage(0);
    EXPECT_FLOAT_EQ(capped.app_cpu, 100);
    EXPECT_FLOAT_EQ(capped.cpu, 100);

    // An ordered JSON object keeps its keys as inserted, so comparing the list checks their order
    // as well as their names.
    auto keys = [](const nlohmann::ordered_json& j) {
        std::vector<std::string> k;
        for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
        return k;
    };
    EXPECT_EQ(keys(to_json(u)), (std::vector<std::string>{"cpu", "appCpu", "memoryUsed", "memoryTotal", "appMemory",
                                                          "gpu", "gpuMemory", "jobs"}));
    // An absent figure keeps its key and is written as null.
    EXPECT_TRUE(to_json(u)["gpu"].is_null());
}

// Widening a float to a double before writing would show digits the float never had: 0.1f would
// come out as 0.10000000149011612.
TEST(Usage, ThirtyTwoBitFiguresAreWrittenInTheFloatsShortestForm) {
    struct Case {
        float cpu, app_cpu;
        const char* text;
    } cases[] = {
        {52.59939f, 0.1f, R"("cpu":52.59939,"appCpu":0.1,)"},
        {100.0f, 0.0f, R"("cpu":100.0,"appCpu":0.0,)"},
        {33.333332f, 1e-7f, R"("cpu":33.333332,"appCpu":1e-07,)"},
    };
    for (const auto& c : cases) {
        SystemUsage u;
        u.cpu = c.cpu;
        u.app_cpu = c.app_cpu;
        u.gpu = 12.345678901234;  // a 64-bit figure keeps its digits
        std::string text = to_json(u).dump();
        // The expected text ends in a comma, so further digits after the short form would make the
        // search fail.
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_NE(text.find(R"("gpu":12.345678901234,)"), std::string::npos) << text;
        // Read back as a 32-bit float it is the same value.
        EXPECT_EQ(nlohmann::json::parse(text)["cpu"].get<float>(), c.cpu) << text;
    }
}

// The loads add up to 90 + 60 = 150 and are cut to 100. Only the second card reports memory, and
// the first one's missing file does not spoil the sum.
TEST(Usage, GpuFiguresFromSysfsAreSummedAndClamped) {
    auto src = std::make_unique<FakeSource>();
    FakeSource& f = *src;
    f.files["/proc/meminfo"] = kMeminfo;
    f.stat(0, 0);
    f.files["/sys/class/drm/card0/device/gpu_busy_percent"] = "90\n";
    f.files["/sys/class/drm/card1/device/gpu_busy_percent"] = "60\n";
    f.files["/sys/class/drm/card1/device/mem_info_vram_used"] = "1048576\n";
    f.files["/sys/class/drm/card1-HDMI-A-1/status"] = "connected\n";
    SystemMonitor m(std::move(src));
    SystemUsage u = m.usage(0);
    EXPECT_EQ(u.gpu, 100.0);
    EXPECT_EQ(u.gpu_memory, 1048576u);
}

TEST(Info, AdaptersFromDrmAndThePciIdsAreAskedOncePerRun) {
    auto src = std::make_unique<FakeSource>();
    FakeSource& f = *src;
    f.files["/proc/meminfo"] = kMeminfo;
    // Four processors here against two in cpuinfo: the thread count of 2 expected below therefore
    // comes from cpuinfo.
    f.stat(0, 0, 4);
    f.files["/proc/cpuinfo"] = "processor\t: 0\nmodel name\t:  Test CPU  \n\nprocessor\t: 1\nmodel name\t: Test CPU\n";
    f.files["/etc/os-release"] = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    // In this format a vendor starts its line, a device is indented by one tab and a subsystem by
    // two. Vendor 8086 is listed without devices, so the second card can only be named by its
    // number.
    f.files["/usr/share/misc/pci.ids"] =
        "# comment\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
        "\t\t1002 0e3a  sub\n10de  NVIDIA Corporation\n\t1c82  GP107 [GeForce GTX 1050 Ti]\n8086  Intel Corporation\n";
    f.files["/sys/class/drm/card0/device/vendor"] = "0x1002\n";
    f.files["/sys/class/drm/card0/device/device"] = "0x73bf\n";
    f.files["/sys/class/drm/card0/device/mem_info_vram_total"] = "17163091968\n";
    // The driver's name is the last part of the link's target.
    f.links["/sys/class/drm/card0/device/driver"] = "../../../bus/pci/drivers/amdgpu";
    f.files["/sys/class/drm/card1/device/vendor"] = "0x8086\n";
    f.files["/sys/class/drm/card1/device/device"] = "0xabcd\n";
    // This connector and the render node below stand in the same folder as the cards but are not
    // adapters, so two entries are expected, not four.
    f.files["/sys/class/drm/card1-eDP-1/status"] = "connected\n";
    f.files["/sys/class/drm/renderD128/dev"] = "226:128\n";
    FakeSource* fp = &f;
    SystemMonitor m(std::move(src));
    SystemInfo i = m.info();
    // The tables hold no kernel release, so the name has no "(Linux …)" part.
    EXPECT_EQ(i.os, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(i.cpu, "Test CPU");
    EXPECT_EQ(i.threads, 2u);
    EXPECT_EQ(i.physical_cores, std::nullopt);
    EXPECT_EQ(i.memory_bytes, 16000000ull * 1024);
    ASSERT_EQ(i.gpus.size(), 2u);
    EXPECT_EQ(i.gpus[0].name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
    EXPECT_EQ(i.gpus[0].memory_bytes, 17163091968ull);
    EXPECT_EQ(i.gpus[0].driver, "amdgpu");
    EXPECT_EQ(i.gpus[1].name, "Intel Corporation device abcd");
    EXPECT_EQ(i.gpus[1].memory_bytes, std::nullopt);
    EXPECT_EQ(i.gpus[1].driver, std::nullopt);
    EXPECT_EQ(to_json(i).dump(), to_json(m.info()).dump());
    // Two calls to info() have been made by now, yet the large table of names was read once.
    EXPECT_EQ(fp->reads["/usr/share/misc/pci.ids"], 1);
    auto j = to_json(i);
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    EXPECT_EQ(k, (std::vector<std::string>{"os", "cpu", "physicalCores", "threads", "memoryBytes", "gpus"}));
    EXPECT_EQ(j["gpus"][1].dump(), R"({"name":"Intel Corporation device abcd","memoryBytes":null,"driver":null})");
}

TEST(Host, UsageOfThisMachineIsPlausible) {
    SystemMonitor m;
    // Filling the 64 MiB with ones makes the pages resident, which gives the program's memory a
    // lower limit to test against.
    std::vector<char> burn(64 << 20, 1);  // some resident memory of our own
    volatile uint64_t x = 0;
    // Reads one byte from each 4096-byte step; the volatile sum keeps the compiler from dropping
    // the loop.
    for (size_t i = 0; i < burn.size(); i += 4096) x = x + burn[i];
    SystemUsage u = m.usage(0);
    // The load of a real machine cannot be foretold, so only its possible range is checked.
    EXPECT_GE(u.cpu, 0);
    EXPECT_LE(u.cpu, 100);
    EXPECT_GE(u.app_cpu, 0);
    EXPECT_LE(u.app_cpu, 100);
    EXPECT_GT(u.memory_total, 64ull << 20);
    EXPECT_LE(u.memory_used, u.memory_total);
    EXPECT_GE(u.app_memory, 64ull << 20);
    EXPECT_LT(u.app_memory, u.memory_total);
    SystemInfo i = m.info();
    EXPECT_GE(i.threads, 1u);
    EXPECT_EQ(i.memory_bytes, u.memory_total);
    EXPECT_FALSE(i.os.empty());
}
