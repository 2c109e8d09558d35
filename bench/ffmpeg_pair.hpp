// What the benchmarks that set our code beside FFmpeg alone share: a work folder of the process's own (with an
// empty project folder in it, removed at exit) and the paired loop, FFmpeg by itself and then the same work
// through our code with that project open, whose two times give the ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "state/state.hpp"

namespace bench_pair {

namespace fs = std::filesystem;

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// `zuv-NAME-bench-PID` below the temporary folder, with the empty folder "project" in it; `fill` writes the
// inputs once. Removed with everything in it when the process ends.
class WorkDir {
public:
    WorkDir(const std::string& name, const std::function<void(const fs::path&)>& fill)
            : path_(fs::temp_directory_path() / ("zuv-" + name + "-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(path_ / "project");
        fill(path_);
    }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Seconds per iteration of each side.
struct PairTimes {
    double ffmpeg_s = 0;
    double ours_s = 0;
    double overhead_pct() const { return 100.0 * (ours_s - ffmpeg_s) / ffmpeg_s; }
};

// Whether our side succeeded: its answer, or the result's ok().
inline bool succeeded(bool ok) { return ok; }
template <class R>
bool succeeded(const R& result) {
    return result.ok();
}

// Each iteration runs `plain` (a shell command line: FFmpeg by itself), then our side: `ours(state)`, given a
// fresh state whose open project is `project`, sets it up outside the timing and answers the awaitable of
// the work (a bool or a result), which is timed running to its end on a context of its own. A failure of
// either side stops the benchmark with an error: "ffmpeg failed", or `failed`.
template <class Ours>
PairTimes ffmpeg_then_ours(benchmark::State& st, const std::string& plain, const fs::path& project, Ours&& ours,
                           const char* failed) {
    namespace asio = boost::asio;
    PairTimes total;
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(plain.c_str()) != 0) st.SkipWithError("ffmpeg failed");
        total.ffmpeg_s += seconds_since(t0);

        zuv::state::AppState state;
        state.with_project_slot([&](std::optional<zuv::state::OpenProject>& p) {
            p.emplace();
            p->root = project;
        });
        auto ours_run = ours(state);
        bool ok = false;
        t0 = std::chrono::steady_clock::now();
        asio::io_context io;
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { ok = succeeded(co_await std::move(ours_run)); }, asio::detached);
        io.run();
        total.ours_s += seconds_since(t0);
        if (!ok) st.SkipWithError(failed);
    }
    const double n = double(st.iterations());
    return {total.ffmpeg_s / n, total.ours_s / n};
}

}  // namespace bench_pair
