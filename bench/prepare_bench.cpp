// Asset preparation of 1080p30 media against FFmpeg alone.
//
// PlainProxy/S runs the proxy's own FFmpeg command line on an S-second clip once per iteration; Prepare/N/S
// runs N full preparations (poster, proxy, sprite sheet, peaks, speech track and the four analyses) of
// separate assets at once with N job permits. Both report "media_min_per_wall_min": minutes of source
// prepared per minute of wall time, and "cpu_s": the processor time of the run's children per iteration. Steps times
// each step of one preparation and reports its share of the whole. The preparation's own overhead is the gap between
// Prepare/1's proxy share and PlainProxy.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "index/schema.hpp"
#include "media/prepare.hpp"
#include "media/proxy.hpp"
#include "media/steps.hpp"
#include "state/state.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::media;

namespace {

constexpr int kSeconds = 20;  // the Steps benchmark's clip

const fs::path& work() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("zuv-prepare-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A 1080p30 clip of `seconds` with a tone, made once per length.
fs::path source(int seconds) {
    const fs::path p = work() / ("source-" + std::to_string(seconds) + ".mp4");
    if (fs::exists(p)) return p;
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=" + std::to_string(seconds) +
                      " -f lavfi -i sine=d=" + std::to_string(seconds) +
                      " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " + p.string();
    if (std::system(cmd.c_str()) != 0) std::abort();
    return p;
}

// Processor time of the children this process has waited for (or, with RUSAGE_SELF, its own), in seconds.
double children_cpu_s(int who = RUSAGE_CHILDREN) {
    struct rusage u {};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

PrepareRequest request(const std::string& id, int seconds = kSeconds) {
    PrepareRequest r;
    r.asset_id = id;
    r.path = source(seconds);
    r.kind = "video";
    r.duration_us = int64_t(seconds) * 1'000'000;
    r.width = 1920;
    r.height = 1080;
    r.has_audio = true;
    r.fps = probe::Fps{30, 1};
    r.proxy = "video";
    r.hw_decode = false;
    r.source_formats = "mov";  // what the probe finds in the bench's MP4 sources
    return r;
}

fs::path fresh_root(const std::string& name) {
    fs::path root = work() / name;
    fs::remove_all(root);
    for (const char* sub : {"proxies", "thumbs", "peaks", "speech"}) fs::create_directories(root / sub);
    return root;
}

template <class F>
void run(F body) {
    asio::io_context io;
    asio::co_spawn(io, body(io), asio::detached);
    io.run();
}

// Detection happens once per program run; the benchmark detects once and hands every AppState the list.
void encoders_fill(state::AppState& state) {
    static std::optional<std::vector<std::string>> list;
    if (!list) {
        state::AppState probe;
        run([&](asio::io_context&) -> asio::awaitable<void> {
            auto r = co_await encoder_list(probe);
            if (r.ok()) list = *r;
        });
        if (!list) std::abort();
    }
    std::lock_guard lk(state.encoders_mu);
    state.encoders = list;
}

void open_project(state::AppState& state, const fs::path& root) {
    encoders_fill(state);
    {
        state::OpenProject open;
        open.root = root;
        open.db = std::make_unique<SQLite::Database>((root / "project.db").string(),
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        (void)index::index_schema_apply(*open.db);
        state.with_project_slot([&](std::optional<state::OpenProject>& slot) { slot = std::move(open); });
    }
    for (int seconds : {20, 60}) state.known_path_add(source(seconds));
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void PlainProxy(benchmark::State& st) {
    const int seconds = static_cast<int>(st.range(0));
    fs::path out = fresh_root("plain") / "proxies" / "plain.mp4";
    std::string cmd = "ffmpeg -hide_banner -nostdin -y -v error";
    for (const auto& a : proxy_video_args(request("plain", seconds), "libx264", false, out)) {
        std::string quoted;
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += " '" + quoted + "'";
    }
    double wall = 0;
    const double cpu0 = children_cpu_s();
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) st.SkipWithError("ffmpeg failed");
        wall += seconds_since(t0);
    }
    st.counters["media_min_per_wall_min"] = seconds * double(st.iterations()) / wall;
    st.counters["cpu_s"] = (children_cpu_s() - cpu0) / double(st.iterations());
}

void Prepare(benchmark::State& st) {
    const int jobs = static_cast<int>(st.range(0));
    const int seconds = static_cast<int>(st.range(1));
    double wall = 0;
    {
        state::AppState detect;  // the encoder detection of the program's first preparation is not counted
        encoders_fill(detect);
    }
    // Nor the making of the clips: open_project names both lengths, and the first to ask for one makes it.
    for (int s : {20, 60}) source(s);
    const double cpu0 = children_cpu_s(), self0 = children_cpu_s(RUSAGE_SELF);
    for (auto _ : st) {
        state::AppState state;
        fs::path root = fresh_root("prepare");
        open_project(state, root);
        state.parallel_limit_set(static_cast<uint32_t>(jobs));
        int failed = 0;
        auto t0 = std::chrono::steady_clock::now();
        run([&](asio::io_context& io) -> asio::awaitable<void> {
            for (int j = 0; j < jobs; ++j) {
                asio::co_spawn(
                    io,
                    [&, j]() -> asio::awaitable<void> {
                        PrepareRequest req = request("a" + std::to_string(j), seconds);
                        command::Channel none;
                        Status s = co_await prepare_asset(state, req, none);
                        if (!s.ok()) ++failed;
                    },
                    asio::detached);
            }
            co_return;
        });
        wall += seconds_since(t0);
        if (failed) st.SkipWithError("a preparation failed");
    }
    st.counters["media_min_per_wall_min"] = seconds * jobs * double(st.iterations()) / wall;
    st.counters["cpu_s"] = (children_cpu_s() - cpu0) / double(st.iterations());
    st.counters["self_cpu_s"] = (children_cpu_s(RUSAGE_SELF) - self0) / double(st.iterations());
}

void Steps(benchmark::State& st) {
    double poster = 0, proxy = 0, sprite = 0, peaks = 0, speech = 0;
    for (auto _ : st) {
        state::AppState state;
        fs::path root = fresh_root("steps");
        open_project(state, root);
        PrepareRequest req = request("s");
        run([&](asio::io_context&) -> asio::awaitable<void> {
            state::JobHandle handle;
            command::Channel none;
            auto t = std::chrono::steady_clock::now();
            const process::Input source(req.path, req.source_formats);
            auto a = co_await poster_make(root, req.asset_id, req.duration_us, source);
            poster += seconds_since(t);
            t = std::chrono::steady_clock::now();
            auto p = co_await proxy_video_make(state, root, req, handle, none);
            proxy += seconds_since(t);
            const process::Input media(p.ok() ? *p : req.path, kProxyFormat);
            SpriteLayout layout = sprite_layout(req.duration_us, req.width, req.height);
            t = std::chrono::steady_clock::now();
            auto s = co_await sprite_make(root, req.asset_id, layout, media);
            sprite += seconds_since(t);
            t = std::chrono::steady_clock::now();
            auto k = co_await peaks_make(root, req.asset_id, media, handle);
            peaks += seconds_since(t);
            t = std::chrono::steady_clock::now();
            auto w = co_await speech_make(root, req.asset_id, media, req.duration_us, handle);
            speech += seconds_since(t);
            if (!a.ok() || !p.ok() || !s.ok() || !k.ok() || !w.ok()) std::abort();
        });
    }
    double total = poster + proxy + sprite + peaks + speech;
    st.counters["share_poster"] = poster / total;
    st.counters["share_proxy"] = proxy / total;
    st.counters["share_sprite"] = sprite / total;
    st.counters["share_peaks"] = peaks / total;
    st.counters["share_speech"] = speech / total;
    st.counters["media_min_per_wall_min"] = kSeconds * double(st.iterations()) / total;
}

}  // namespace

BENCHMARK(PlainProxy)->ArgName("seconds")->Arg(20)->Arg(60)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(Prepare)
    ->ArgNames({"jobs", "seconds"})
    ->Args({1, 20})
    ->Args({1, 60})
    ->Args({2, 20})
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(Steps)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
