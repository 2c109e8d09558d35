// export_start against FFmpeg alone on a 60 s 1080p30 clip with sound.
//
// Each iteration runs the same command line twice: once as FFmpeg by itself (the fixed options, the
// builder's arguments and the output), once through export_start (argument checks, the job, the progress
// reading, the part file and its rename). It reports both wall times and the runner's overhead in percent;
// the goal is at most 2 %.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "exporting/runner.hpp"
#include "ffmpeg_pair.hpp"
#include "state/state.hpp"
#include "support/export_lists.hpp"

namespace fs = std::filesystem;
using namespace zuv;

namespace {

constexpr int kSeconds = 60;

const fs::path& work() {
    static const bench_pair::WorkDir dir("export", [](const fs::path& d) {
        std::string cmd =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=" + std::to_string(kSeconds) +
            " -f lavfi -i sine=d=" + std::to_string(kSeconds) +
            " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " + (d / "source.mp4").string();
        if (std::system(cmd.c_str()) != 0) std::abort();
    });
    return dir.path();
}

std::string shell_quoted(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        std::string q;
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += " '" + q + "'";
    }
    return out;
}

void ExportVsFFmpeg(benchmark::State& st) {
    const std::string source = (work() / "source.mp4").string();
    // The builder's list for one full-frame clip with sound and the default H.264 output.
    const auto args = zuv::testing::one_clip_args(source, "1920x1080", std::to_string(kSeconds) + ".000000");
    const std::string plain = "ffmpeg -hide_banner -nostdin -y -progress pipe:1 -nostats" + shell_quoted(args) + " '" +
                              (work() / "plain.mp4").string() + "' > /dev/null 2>&1";
    exporting::ExportRequest req{"export_bench00", args, int64_t(kSeconds) * 1'000'000, {}, 0, {}};
    media::ProgressFn progress = [](double) {};
    const auto t = bench_pair::ffmpeg_then_ours(
        st, plain, work() / "project",
        [&](state::AppState& state) {
            state.known_path_add(source);
            state.export_target_path = work() / "export.mp4";
            return exporting::export_start(state, req, progress);
        },
        "export_start failed");
    st.counters["ffmpeg_s"] = t.ffmpeg_s;
    st.counters["export_s"] = t.ours_s;
    st.counters["overhead_pct"] = t.overhead_pct();
}

}  // namespace

BENCHMARK(ExportVsFFmpeg)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
