// A command-line front of the export runner for bench/export_bench.mjs: one export_start, as the page asks
// for it, into a target, with the inputs taken as the project's media and the given folder as the project.
//
//   export_cli REQUEST.json PROJECT_DIR TARGET [PARTS_AT_ONCE]
//
// REQUEST.json is the builder's output ({args, durationUs, inputs, parts?, soundWindows?}). Prints one JSON line: ok or
// the error, the wall time, the CPU time of every FFmpeg it ran and its own, its own waits, the progress reports
// and the last.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <nlohmann/json.hpp>

#include "exporting/runner.hpp"
#include "state/state.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace zuv;

namespace {

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: export_cli REQUEST.json PROJECT_DIR TARGET [PARTS_AT_ONCE]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    const nlohmann::json built = nlohmann::json::parse(in);
    state::AppState state;
    state.with_project_slot([&](std::optional<state::OpenProject>& p) {
        p.emplace();
        p->root = argv[2];
    });
    for (const auto& input : built.at("inputs")) state.known_path_add(input.get<std::string>());
    state.export_target_path = fs::path(argv[3]);

    exporting::ExportRequest req;
    req.job_id = "export_cli0000";
    req.args = built.at("args").get<std::vector<std::string>>();
    req.duration_us = built.at("durationUs").get<int64_t>();
    auto lists = [&](const char* key, std::vector<exporting::ExportPart>& into) {
        if (built.contains(key))
            for (const auto& list : built[key])
                into.push_back({list.at("args").get<std::vector<std::string>>(), list.at("durationUs").get<int64_t>()});
    };
    lists("parts", req.parts);
    lists("soundWindows", req.sound_windows);
    if (argc > 4) req.parts_at_once = std::strtoul(argv[4], nullptr, 10);

    size_t reports = 0;
    double last = -1;
    media::ProgressFn progress = [&](double f) {
        ++reports;
        last = f;
    };
    Result<fs::path> result = app_error_message("did not finish");
    const auto t0 = std::chrono::steady_clock::now();
    asio::io_context io;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await exporting::export_start(state, req, progress); },
        asio::detached);
    io.run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage children{}, self{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    ::getrusage(RUSAGE_SELF, &self);
    nlohmann::json out = {
        {"ok", result.ok()},
        {"wall", wall},
        {"cpu", seconds(children.ru_utime) + seconds(children.ru_stime)},
        {"selfCpu", seconds(self.ru_utime) + seconds(self.ru_stime)},
        // How often the runner waited (mostly for a part's pipe or the encoder's): its wake-ups.
        {"selfWaits", self.ru_nvcsw},
        {"reports", reports},
        {"last", last},
    };
    if (!result.ok()) out["error"] = result.error().display();
    std::cout << out.dump() << std::endl;
    return result.ok() ? 0 : 1;
}
