// The motion render sink against FFmpeg alone: 60 frames of 1080p RGBA with alpha into ProRes 4444.
//
// Each iteration encodes the same frames twice: once by FFmpeg reading them from a raw file (the sink's own
// argument list with the file in place of the pipe), once through the sink (start, one frame call per frame
// written to FFmpeg's standard input from the blocking pool, finish with the rename). It reports both rates
// in frames per second and the sink's cost in percent; the goal is within 5 %.
// Figures measured with it are in bench/RESULTS.md.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/awaitable.hpp>

#include "ffmpeg_pair.hpp"
#include "motion/sink.hpp"
#include "state/jobs.hpp"
#include "state/state.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace zuv;

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr int kFrames = 60;

// Four different frames (a moving bar over an alpha ramp), used in turn.
const std::vector<command::Bytes>& frames() {
    static const std::vector<command::Bytes> f = [] {
        std::vector<command::Bytes> out;
        for (int k = 0; k < 4; ++k) {
            command::Bytes b(size_t(kW) * kH * 4);
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) {
                    uint8_t* p = &b[(size_t(y) * kW + x) * 4];
                    bool bar = x / 64 % 4 == uint32_t(k);
                    p[0] = bar ? 250 : uint8_t(x);
                    p[1] = uint8_t(y);
                    p[2] = uint8_t(x + y);
                    p[3] = bar ? 255 : uint8_t(x * 255 / (kW - 1));
                }
            out.push_back(std::move(b));
        }
        return out;
    }();
    return f;
}

const fs::path& work() {
    static const bench_pair::WorkDir dir("sink", [](const fs::path& d) {
        std::ofstream raw(d / "frames.rgba", std::ios::binary);
        for (int i = 0; i < kFrames; ++i) {
            const auto& f = frames()[size_t(i) % 4];
            raw.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        }
    });
    return dir.path();
}

void SinkVsFFmpeg(benchmark::State& st) {
    const std::string plain = "ffmpeg -hide_banner -v error -y -f rawvideo -pix_fmt rgba -s 1920x1080 -r 30 -i '" +
                              (work() / "frames.rgba").string() +
                              "' -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le -vendor apl0 -f mov '" +
                              (work() / "plain.mov").string() + "' < /dev/null";
    const auto t = bench_pair::ffmpeg_then_ours(
        st, plain, work() / "project",
        [](state::AppState& state) -> asio::awaitable<bool> {
            state::MotionJobs jobs;
            motion::StartRequest req{"bench", "motion_bench", kW, kH, "30"};
            if (!(co_await motion::motion_render_start(state, jobs, req)).ok()) co_return false;
            for (int i = 0; i < kFrames; ++i) {
                const auto& f = frames()[size_t(i) % 4];
                if (!(co_await motion::motion_render_frame(jobs, "bench", f, f.size())).ok()) co_return false;
            }
            co_return (co_await motion::motion_render_finish(jobs, "bench")).ok();
        },
        "the sink failed");
    st.counters["ffmpeg_fps"] = kFrames / t.ffmpeg_s;
    st.counters["sink_fps"] = kFrames / t.ours_s;
    st.counters["overhead_pct"] = t.overhead_pct();
}

}  // namespace

BENCHMARK(SinkVsFFmpeg)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
