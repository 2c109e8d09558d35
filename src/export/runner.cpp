#include "export/runner.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "export/args.hpp"
#include "export/target.hpp"
#include "lib/text.hpp"
#include "command/co.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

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

// The files the runner writes beside an export (long graphs' scripts, the picture's parts, their list and the
// sound),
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

// The part files, their concat list and the sound file, named by the runner only (letters, digits and "-"),
// so the list refers to the parts relative to its own folder and FFmpeg's safe reading of lists takes them.
// The sound is held in the target's own container: a copy between two files of one muxer keeps the
// encoder's delay and the last samples exactly as one run writes them (a copy between two muxers may not).
struct PartFiles {
    std::vector<fs::path> parts;
    fs::path list;
    fs::path sound;
};

Result<PartFiles> part_files(AppState& state, const std::vector<ExportPart>& parts, const fs::path& target,
                             OwnFiles& own) {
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
    out.sound = folder / (stem + "-sound" + target.extension().string());
    own.files.push_back(out.sound);
    ZUV_TRY(write_file(out.list, list));
    return out;
}

// The last list of an export in parts split in two: the sound run, rendered beside the parts, and the
// join, which copies the joined picture (input 0) and the sound (input 1). The picture's codec tag and the
// container's flags are the join's; the sound file needs neither.
struct SoundAndJoin {
    std::vector<std::string> sound;
    std::vector<std::string> join;
};

SoundAndJoin sound_and_join(const std::vector<std::string>& args, const PartFiles& files) {
    SoundAndJoin out;
    // The list counts its inputs from 1, input 0 being the joined picture; an empty silence holds its place.
    out.sound = {"-f", "lavfi", "-t", "0", "-i", "anullsrc"};
    out.join = {"-f", "concat", "-i", path_text(files.list), "-i", path_text(files.sound),
                "-map", "0:v", "-map", "1:a", "-c", "copy"};
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-tag:v" || args[i] == "-movflags") && i + 1 < args.size()) {
            out.join.insert(out.join.end(), {args[i], args[i + 1]});
            ++i;
        } else {
            out.sound.push_back(args[i]);
        }
    }
    out.sound.push_back(path_text(files.sound));
    return out;
}

// The parts of one export and its sound, run by a few workers side by side (the sound first: it takes one
// worker's place, so no more FFmpeg run at once than there are workers). The workers share one strand, so the
// progress and the queue are theirs alone; what the export's own coroutine also touches (stopping, the
// first failure, the running parts' signals, the count of workers) is under `mu`.
struct PartRuns {
    PartRuns(const std::vector<std::vector<std::string>>& runs, const std::vector<ExportPart>& parts,
             const std::vector<std::string>& sound, int64_t duration_us, const media::ProgressFn& progress)
        : runs(runs), parts(parts), sound(sound), duration_us(duration_us), progress(progress),
          fractions(runs.size(), 0.0) {}

    const std::vector<std::vector<std::string>>& runs;  // each part's full list, its output last
    const std::vector<ExportPart>& parts;
    const std::vector<std::string>& sound;  // the sound's run: the first the workers take
    bool sound_taken = false;
    const int64_t duration_us;
    const media::ProgressFn& progress;  // never falling
    std::vector<double> fractions;      // each part's, weighted by its length in `progress`
    size_t next = 0;

    std::mutex mu;
    bool stopping = false;
    std::optional<AppError> failure;  // the first one
    std::vector<std::optional<JobHandle>> running;  // one per worker, while its part runs
    size_t workers = 0;                             // still going
    JobHandle finished;                             // signalled by the last worker to end

    // Under `mu`: no further part starts, and every running one is stopped (its FFmpeg killed).
    void stop_locked(AppError why) {
        stopping = true;
        if (!failure) failure = std::move(why);
        for (auto& h : running)
            if (h) h->signal();
    }

    void report(size_t k, double f) {
        fractions[k] = std::max(fractions[k], f);
        if (duration_us <= 0) return;
        double done = 0;
        for (size_t i = 0; i < parts.size(); ++i) done += fractions[i] * double(parts[i].duration_us);
        progress(std::clamp(done / double(duration_us), 0.0, 1.0));
    }
};

// Under `mu`: one worker fewer; the last one signals the end.
void worker_done_locked(PartRuns& pool) {
    if (--pool.workers == 0) pool.finished.signal();
}

asio::awaitable<void> part_worker(PartRuns& pool, size_t slot) {
    for (;;) {
        size_t k = 0;
        bool sound = false;
        JobHandle stop;
        {
            std::lock_guard lk(pool.mu);
            if (pool.stopping) break;
            if (!pool.sound_taken) {
                pool.sound_taken = true;
                sound = true;
            } else if (pool.next < pool.runs.size()) {
                k = pool.next++;
            } else {
                break;
            }
            pool.running[slot] = stop;
        }
        Status run = app_error_message(sound ? "the sound did not run" : "the part did not run");
        try {
            if (sound) {
                run = co_await media::ffmpeg_run_with_progress(pool.sound, 0, stop, [](double) {});
            } else {
                media::ProgressFn placed = [&pool, k](double f) { pool.report(k, f); };
                run = co_await media::ffmpeg_run_with_progress(pool.runs[k], pool.parts[k].duration_us, stop, placed);
            }
        } catch (const std::exception& e) {
            run = app_error_message(e.what());
        }
        if (run.ok() && !sound) pool.report(k, 1.0);
        std::lock_guard lk(pool.mu);
        pool.running[slot].reset();
        if (!run.ok()) pool.stop_locked(std::move(run).error());
    }
    std::lock_guard lk(pool.mu);
    worker_done_locked(pool);
}

// The workers, on a strand of their own.
void start_workers(const asio::any_io_executor& ex, PartRuns& pool, size_t n) {
    auto strand = asio::make_strand(ex);
    for (size_t slot = 0; slot < n; ++slot) asio::co_spawn(strand, part_worker(pool, slot), asio::detached);
}

// Runs the sound and every part, `at_once` side by side, until all are done, one fails or the
// job is cancelled; returns only once every FFmpeg has ended.
asio::awaitable<Status> run_parts(const std::vector<std::vector<std::string>>& runs, const std::vector<ExportPart>& parts,
                                  const std::vector<std::string>& sound, int64_t duration_us,
                                  const media::ProgressFn& progress, size_t at_once, const JobHandle& job) {
    PartRuns pool(runs, parts, sound, duration_us, progress);
    const size_t n = std::clamp<size_t>(at_once, 1, pool.runs.size() + 1);
    pool.running.resize(n);
    pool.workers = n;
    start_workers(co_await asio::this_coro::executor, pool, n);
    JobHandle cancel = job;
    auto raced = co_await (pool.finished.wait() || cancel.wait());
    bool pending = false;
    {
        std::lock_guard lk(pool.mu);
        if (raced.index() == 1) pool.stop_locked(AppError::cancelled());
        // The workers' end may have been taken by the race that the cancellation won.
        pending = pool.workers > 0;
    }
    if (pending) co_await pool.finished.wait();
    std::lock_guard lk(pool.mu);
    if (pool.failure) co_return *pool.failure;
    co_return Status{};
}

}  // namespace

size_t parts_at_once(unsigned cores) { return cores >= 4 ? 2 : 1; }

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
    const size_t at_once = req.parts_at_once > 0 ? req.parts_at_once : parts_at_once(std::thread::hardware_concurrency());
    std::vector<std::string> sound;  // with parts: the sound run's full list, beside the parts
    if (!req.parts.empty()) {
        ZUV_CO_ASSIGN(PartFiles files, part_files(state, req.parts, target, own));
        for (size_t k = 0; k < runs.size(); ++k) runs[k].push_back(path_text(files.parts[k]));
        SoundAndJoin split = sound_and_join(args, files);
        sound = std::move(split.sound);
        args = std::move(split.join);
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
    if (!runs.empty()) run = co_await run_parts(runs, req.parts, sound, req.duration_us, monotone, at_once, handle);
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
