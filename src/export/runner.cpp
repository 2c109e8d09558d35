#include "export/runner.hpp"

#include <algorithm>
#include <cstdio>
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

// The files the runner writes beside an export (long graphs' scripts, the picture's parts and their list),
// removed when the export ends.
struct OwnFiles {
    std::vector<fs::path> files;
    ~OwnFiles() {
        for (const auto& f : files) remove_quietly(f);
    }
};

Result<fs::path> generated_folder(AppState& state) {
    ZUV_ASSIGN(fs::path root, state.project_root());
    fs::path folder = root / "generated";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return AppError::io(ec);
    return folder;
}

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
Status write_file(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return AppError::io("could not write " + path_text(file));
    return Status{};
}

Status long_graph_to_script(AppState& state, std::vector<std::string>& args, OwnFiles& own) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-filter_complex" || args[i + 1].size() <= kGraphArgumentLimit) continue;
        ZUV_ASSIGN(fs::path folder, generated_folder(state));
        fs::path file = folder / ("export-graph-" + random_hex(8) + ".txt");
        own.files.push_back(file);
        ZUV_TRY(write_file(file, args[i + 1]));
        args[i] = "-filter_complex_script";
        args[i + 1] = path_text(file);
        ++i;
    }
    return Status{};
}

// One list checked whole: its inputs (added to `inputs`) and its options.
Status list_check(AppState& state, const std::vector<std::string>& args, std::vector<std::string>& inputs) {
    ZUV_ASSIGN(std::vector<std::string> own, export_inputs_check(state, args));
    ZUV_TRY(export_options_check(args));
    inputs.insert(inputs.end(), own.begin(), own.end());
    return Status{};
}

std::string seconds_text(int64_t us) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%06lld", static_cast<long long>(us / 1'000'000),
                  static_cast<long long>(us % 1'000'000));
    return buf;
}

// The part files and their concat list, named by the runner only (letters, digits and "-"), so the list
// refers to them relative to its own folder and FFmpeg's safe reading of lists takes them.
struct PartFiles {
    std::vector<fs::path> parts;
    fs::path list;
};

Result<PartFiles> part_files(AppState& state, const std::vector<ExportPart>& parts, OwnFiles& own) {
    ZUV_ASSIGN(fs::path folder, generated_folder(state));
    const std::string stem = "export-" + random_hex(8);
    PartFiles out;
    std::string list = "ffconcat version 1.0\n";
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string name = stem + "-" + std::to_string(k) + ".mkv";
        out.parts.push_back(folder / name);
        own.files.push_back(folder / name);
        list += "file " + name + "\nduration " + seconds_text(std::max<int64_t>(0, parts[k].duration_us)) + "\n";
    }
    out.list = folder / (stem + ".ffconcat");
    own.files.push_back(out.list);
    ZUV_TRY(write_file(out.list, list));
    return out;
}

}  // namespace

asio::awaitable<Result<fs::path>> export_start(AppState& state, const ExportRequest& req,
                                               const media::ProgressFn& on_progress) {
    auto target_now = export_target_get(state);
    if (!target_now) co_return app_error_message("Choose where to save the video first");
    const fs::path target = *target_now;
    std::vector<std::string> inputs;
    for (const auto& p : req.parts) ZUV_CO_TRY(list_check(state, p.args, inputs));
    ZUV_CO_TRY(list_check(state, req.args, inputs));
    ZUV_CO_TRY(target_check(state, target, inputs));

    OwnFiles own;
    std::vector<std::vector<std::string>> runs;  // the parts' lists, then the last
    for (const auto& p : req.parts) {
        runs.push_back(p.args);
        ZUV_CO_TRY(long_graph_to_script(state, runs.back(), own));
    }
    std::vector<std::string> args = req.args;
    ZUV_CO_TRY(long_graph_to_script(state, args, own));
    if (!req.parts.empty()) {
        ZUV_CO_ASSIGN(PartFiles files, part_files(state, req.parts, own));
        for (size_t k = 0; k < runs.size(); ++k) runs[k].push_back(path_text(files.parts[k]));
        // The joined parts are input 0; their picture, copied, is the output's first stream.
        auto first_map = std::find(args.begin(), args.end(), std::string("-map"));
        args.insert(first_map, {"-map", "0:v", "-c:v", "copy"});
        args.insert(args.begin(), {"-f", "concat", "-i", path_text(files.list)});
    }
    const fs::path part = part_path(target);
    args.push_back(path_text(part));

    double last = 0;
    media::ProgressFn monotone = [&](double f) {
        if (f < last) return;
        last = f;
        if (on_progress) on_progress(f);
    };
    JobHandle handle = state.job_register(req.job_id);
    Status run = Status{};
    // The parts make up the timeline in order: each one's fraction is placed at its offset.
    int64_t offset = 0;
    for (size_t k = 0; k < runs.size() && run.ok(); ++k) {
        const int64_t length = req.parts[k].duration_us;
        media::ProgressFn placed = [&, offset, length](double f) {
            if (req.duration_us > 0) monotone(std::clamp((double(offset) + f * double(length)) / double(req.duration_us), 0.0, 1.0));
        };
        run = co_await media::ffmpeg_run_with_progress(runs[k], length, handle, placed);
        offset += length;
    }
    if (run.ok()) {
        const int64_t duration = runs.empty() ? req.duration_us : 0;  // after the parts, the join adds no progress
        run = co_await media::ffmpeg_run_with_progress(args, duration, handle, monotone);
    }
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
