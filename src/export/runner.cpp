#include "export/runner.hpp"

#include <fstream>
#include <random>

#include "export/args.hpp"
#include "export/target.hpp"
#include "lib/text.hpp"
#include "command/co.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace zuv::exporting {

namespace {

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// The target (or its part file) must not be one of the export's inputs or any media file of the project:
// FFmpeg would overwrite a source while reading it, and a failure would delete it.
Status target_check(AppState& state, const fs::path& target, const std::vector<std::string>& inputs) {
    for (const fs::path& p : {target, part_path(target)}) {
        fs::path r = resolved(p);
        bool clash = state.known_path_contains(p);
        for (const auto& in : inputs) clash = clash || resolved(in) == r;
        if (clash)
            return app_error_message("The video can't be saved over one of its own sources: " + path_text(target));
    }
    return Status{};
}

// A script file the runner writes for a long graph, removed when the export ends.
struct GraphScript {
    fs::path file;
    ~GraphScript() {
        if (!file.empty()) remove_quietly(file);
    }
};

std::string random_hex(size_t bytes) {
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned v = rd() & 0xff;
        out += hex[v >> 4];
        out += hex[v & 15];
    }
    return out;
}

// Replaces a long "-filter_complex" value by "-filter_complex_script" and a file in the project's
// "generated" folder holding the same graph.
Status long_graph_to_script(AppState& state, std::vector<std::string>& args, GraphScript& script) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-filter_complex" || args[i + 1].size() <= kGraphArgumentLimit) continue;
        ZUV_ASSIGN(fs::path root, state.project_root());
        fs::path folder = root / "generated";
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return AppError::io(ec);
        script.file = folder / ("export-graph-" + random_hex(8) + ".txt");
        {
            std::ofstream out(script.file, std::ios::binary | std::ios::trunc);
            out << args[i + 1];
            out.close();
            if (!out) return AppError::io("could not write " + path_text(script.file));
        }
        args[i] = "-filter_complex_script";
        args[i + 1] = path_text(script.file);
        ++i;
    }
    return Status{};
}

}  // namespace

asio::awaitable<Result<fs::path>> export_start(AppState& state, const ExportRequest& req,
                                               const media::ProgressFn& on_progress) {
    auto target_now = export_target_get(state);
    if (!target_now) co_return app_error_message("Choose where to save the video first");
    const fs::path target = *target_now;
    ZUV_CO_ASSIGN(std::vector<std::string> inputs, export_inputs_check(state, req.args));
    ZUV_CO_TRY(export_options_check(req.args));
    ZUV_CO_TRY(target_check(state, target, inputs));

    std::vector<std::string> args = req.args;
    GraphScript script;
    ZUV_CO_TRY(long_graph_to_script(state, args, script));
    const fs::path part = part_path(target);
    args.push_back(path_text(part));

    double last = 0;
    media::ProgressFn monotone = [&](double f) {
        if (f < last) return;
        last = f;
        if (on_progress) on_progress(f);
    };
    JobHandle handle = state.job_register(req.job_id);
    Status run = co_await media::ffmpeg_run_with_progress(args, req.duration_us, handle, monotone);
    state.job_remove(req.job_id, handle);
    if (!run.ok()) {
        remove_quietly(part);
        co_return std::move(run).error();
    }
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) {
        remove_quietly(part);
        co_return AppError::io(ec);
    }
    if (on_progress) on_progress(1.0);
    co_return target;
}

}  // namespace zuv::exporting
