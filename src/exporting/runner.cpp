#include "exporting/runner.hpp"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "command/co.hpp"
#include "exporting/args.hpp"
#include "exporting/target.hpp"
#include "lib/text.hpp"
#include "probe/import.hpp"
#include "probe/probe.hpp"
#include "process/process.hpp"
#include "process/tools.hpp"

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
Status target_check(state::AppState& state, const fs::path& target, const fs::path& part,
                    const std::vector<std::string>& inputs) {
    for (const fs::path& p : {target, part}) {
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

Result<fs::path> generated_folder(state::AppState& state) {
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

Status long_graph_to_script(state::AppState& state, std::vector<std::string>& args, OwnFiles& own) {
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

// What the lists of one export hold together: every input, the bytes of their graphs.
struct RequestSize {
    std::vector<std::string> inputs;
    size_t graph = 0;
};

// One list checked whole: its length, its size, its inputs and its options; its inputs and its graph are
// added to the export's, whose sum has its own bound.
Status list_check(state::AppState& state, const std::vector<std::string>& args, int64_t duration_us,
                  RequestSize& total) {
    ZUV_ASSIGN(std::vector<std::string> own, export_inputs_check(state, args));
    ZUV_TRY(export_options_check(args));
    ZUV_TRY(export_size_check(args));
    if (duration_us <= 0) return app_error_message("The timeline is empty");
    total.inputs.insert(total.inputs.end(), own.begin(), own.end());
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-filter_complex") total.graph += args[i + 1].size();
    if (total.graph > kRequestGraphLimit || total.inputs.size() > kRequestInputLimit)
        return app_error_message("That export is too complex.");
    return Status{};
}

// The parts of the picture, and the sound's windows, follow each other over the whole length: each run's
// "-t" is its own length, so together they never run past the export's.
Status lengths_check(const std::vector<ExportPart>& lists, int64_t duration_us) {
    if (lists.empty()) return Status{};
    int64_t sum = 0;
    for (const auto& l : lists) {
        if (l.duration_us > duration_us - sum) return app_error_message("The parts of the export pass its length.");
        sum += l.duration_us;
    }
    if (sum != duration_us) return app_error_message("The parts of the export don't cover its length.");
    return Status{};
}

std::string seconds_text(int64_t us) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%06lld", static_cast<long long>(us / 1'000'000),
                  static_cast<long long>(us % 1'000'000));
    return buf;
}

// Every run ends at its length, whatever its list holds (a source made in the graph may have no end): the
// last "-t" before an output is the one FFmpeg keeps.
void bounded(std::vector<std::string>& args, int64_t duration_us) {
    args.insert(args.end(), {"-t", seconds_text(duration_us)});
}

bool same_file(const fs::path& a, const fs::path& b) { return resolved(a) == resolved(b); }

// The export's place as the one running: taken once its checks pass, given back however it ends.
struct RunningClaim {
    state::AppState& state;
    ~RunningClaim() {
        std::lock_guard lk(state.export_mu);
        state.running_export.reset();
    }
};

Status running_claim(state::AppState& state, const std::string& job_id, const fs::path& target) {
    std::lock_guard lk(state.export_mu);
    if (state.running_export) {
        if (same_file(state.running_export->target, target))
            return app_error_message("An export to this file is already running.");
        return app_error_message("Another export is running. Wait for it or cancel it.");
    }
    state.running_export = state::AppState::RunningExport{job_id, target, 0};
    return Status{};
}

// The picture's part files of encoders of their own, their concat list and the sound file, named by the
// runner only (letters, digits and "-"), so the list refers to the parts relative to its own folder and
// FFmpeg's safe reading of lists takes them. The sound is held in the target's own container: a copy
// between two files of one muxer keeps the encoder's delay and the last samples exactly as one run writes
// them (a copy between two muxers may not).
struct PartFiles {
    std::vector<fs::path> parts;
    fs::path list;
    fs::path sound;
};

// The picture's files are in the target's own container where it is MP4 or MOV: their time base is then
// the frame rate's, which the copy into the target keeps (Matroska's milliseconds would make the frame
// steps of 29.97 fps unequal, which other programs read as a variable rate).
std::string picture_extension(const fs::path& target) {
    std::string ext = target.extension().string();
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".mp4" || ext == ".mov" ? ext : ".mkv";
}

Result<PartFiles> part_files(state::AppState& state, const std::vector<ExportPart>& parts, const fs::path& target,
                             OwnFiles& own) {
    ZUV_ASSIGN(fs::path folder, generated_folder(state));
    const std::string picture = picture_extension(target);
    const std::string stem = "export-" + random_hex(8);
    PartFiles out;
    out.sound = folder / (stem + "-sound" + target.extension().string());
    own.files.push_back(out.sound);
    std::string list = "ffconcat version 1.0\n";
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string name = stem + "-" + std::to_string(k) + picture;
        out.parts.push_back(folder / name);
        own.files.push_back(folder / name);
        list += "file " + name + "\nduration " + seconds_text(std::max<int64_t>(0, parts[k].duration_us)) + "\n";
    }
    out.list = folder / (stem + ".ffconcat");
    own.files.push_back(out.list);
    ZUV_TRY(write_file(out.list, list));
    return out;
}

// The sound of an export in parts: one run (`encoder` is its whole list, its output last), or windows of the
// mix whose raw samples go, one window after the other, into one encoder (`encoder`, reading them on its
// standard input).
struct SoundPlan {
    std::vector<std::string> encoder;
    std::vector<std::vector<std::string>> windows;  // each window's list, writing its samples on standard output
};

// The runner's own text around the windows: what a window writes and how the sound's encoder reads it (the
// builder's mix is 48 kHz stereo).
const std::vector<std::string> kWindowOutput = {"-c:a", "pcm_f32le", "-f", "f32le", "pipe:1"};
const std::vector<std::string> kWindowsInput = {"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", "pipe:0"};

asio::awaitable<Status> sound_run(const SoundPlan& sound, const state::JobHandle& stop);

// The last list of an export whose parts have encoders of their own split in two: the sound, rendered
// beside the parts, and the join, which copies the picture (input 0: the parts joined by their list) and the
// sound (input 1). The picture's codec tag and the container's flags are the join's; the sound file needs
// neither.
struct SoundAndJoin {
    SoundPlan sound;
    std::vector<std::string> join;
};

SoundAndJoin sound_and_join(const std::vector<std::string>& args, std::vector<std::vector<std::string>> windows,
                            const PartFiles& files) {
    SoundAndJoin out;
    // Without windows the list counts its inputs from 1, input 0 being the joined picture; an empty silence
    // holds its place. With windows the windows' samples are its input 0.
    out.sound.encoder =
        windows.empty() ? std::vector<std::string>{"-f", "lavfi", "-t", "0", "-i", "anullsrc"} : kWindowsInput;
    for (auto& w : windows) {
        w.insert(w.end(), kWindowOutput.begin(), kWindowOutput.end());
        out.sound.windows.push_back(std::move(w));
    }
    out.join = {"-f", "concat", "-i", path_text(files.list)};
    out.join.insert(out.join.end(), {"-i", path_text(files.sound), "-map", "0:v", "-map", "1:a", "-c", "copy"});
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-tag:v" || args[i] == "-movflags") && i + 1 < args.size()) {
            out.join.insert(out.join.end(), {args[i], args[i + 1]});
            ++i;
        } else {
            out.sound.encoder.push_back(args[i]);
        }
    }
    out.sound.encoder.push_back(path_text(files.sound));
    return out;
}

// The parts of one export and its sound, run by a few workers side by side (the sound first: it takes one
// worker's place, so no more FFmpeg run at once than there are workers). The workers share one strand, so the
// progress and the queue are theirs alone; what the export's own coroutine also touches (stopping, the
// first failure, the running parts' signals, the count of workers) is under `mu`.
struct PartRuns {
    PartRuns(const std::vector<std::vector<std::string>>& runs, const std::vector<ExportPart>& parts,
             const SoundPlan& sound, int64_t duration_us, const media::ProgressFn& progress)
            : runs(runs),
              parts(parts),
              sound(sound),
              duration_us(duration_us),
              progress(progress),
              fractions(runs.size(), 0.0) {}

    const std::vector<std::vector<std::string>>& runs;  // each part's full list, its output last
    const std::vector<ExportPart>& parts;
    const SoundPlan& sound;  // the first the workers take
    bool sound_taken = false;
    const int64_t duration_us;
    const media::ProgressFn& progress;  // never falling
    std::vector<double> fractions;      // each part's, weighted by its length in `progress`
    size_t next = 0;

    std::mutex mu;
    bool stopping = false;
    std::optional<AppError> failure;                       // the first one
    std::vector<std::optional<state::JobHandle>> running;  // one per worker, while its part runs
    size_t workers = 0;                                    // still going
    state::JobHandle finished;                             // signalled by the last worker to end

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
        state::JobHandle stop;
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
                run = co_await sound_run(pool.sound, stop);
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

// The end of a pool of runs (PartRuns, FedEncoder) raced against the job's signal: a cancellation stops
// every run. Returns only once every worker has ended, with the first failure.
template <class Pool>
asio::awaitable<Status> settled(Pool& pool, const state::JobHandle& job) {
    state::JobHandle cancel = job;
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

// Runs the sound and every part, `at_once` side by side, until all are done, one fails or the
// job is cancelled; returns only once every FFmpeg has ended.
asio::awaitable<Status> run_parts(const std::vector<std::vector<std::string>>& runs,
                                  const std::vector<ExportPart>& parts, const SoundPlan& sound, int64_t duration_us,
                                  const media::ProgressFn& progress, size_t at_once, const state::JobHandle& job) {
    PartRuns pool(runs, parts, sound, duration_us, progress);
    const size_t n = std::clamp<size_t>(at_once, 1, pool.runs.size() + 1);
    pool.running.resize(n);
    pool.workers = n;
    start_workers(co_await asio::this_coro::executor, pool, n);
    co_return co_await settled(pool, job);
}

// ---- the picture's parts through one encoder ------------------------------------------------------------

// The failure of an encoder that ends before the sound's last window went in.
constexpr const char* kSoundCutShort = "The sound's encoder ended before the last window";

// The pixel formats whose frames a yuv4mpegpipe stream carries (the 10-bit ones with "-strict -1"). The
// vocabulary's alpha format (yuva444p10le, ProRes 4444) is not one of them: such an export renders its parts
// with encoders of their own, joined by a copy.
bool frames_carry(std::string_view pix_fmt) {
    return pix_fmt == "yuv420p" || pix_fmt == "yuv422p" || pix_fmt == "yuv420p10le" || pix_fmt == "yuv422p10le" ||
           pix_fmt == "yuv444p10le";
}

// A part's list cut in two: what composes its picture (its inputs, its graph, its "-map" and the frame's
// format, rate and length) and what encodes it (the codec's options). The part's share of an encoder's
// threads and its shorter lookahead are for encoders running side by side and go.
struct PictureSplit {
    std::vector<std::string> compose;
    std::vector<std::string> encode;
    std::string pix_fmt;
    std::string rate;
};

std::optional<PictureSplit> picture_split(const std::vector<std::string>& args) {
    size_t map = args.size();
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-map") map = i;
    if (map == args.size()) return std::nullopt;
    PictureSplit out;
    out.compose.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(map + 2));
    for (size_t i = map + 2; i < args.size(); i += 2) {
        // After the picture's "-map" every option of a part takes a value.
        if (i + 1 == args.size() || args[i] == "-vn" || args[i] == "-map") return std::nullopt;
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "-pix_fmt" || key == "-r" || key == "-t") {
            out.compose.insert(out.compose.end(), {key, value});
            if (key == "-pix_fmt") out.pix_fmt = value;
            if (key == "-r") out.rate = value;
        } else if (key != "-threads" && key != "-rc-lookahead") {
            out.encode.insert(out.encode.end(), {key, value});
        }
    }
    if (out.pix_fmt.empty() || out.rate.empty()) return std::nullopt;
    return out;
}

// The value after the last `key` of a list; empty when there is none.
std::string option_value(const std::vector<std::string>& args, std::string_view key) {
    std::string out;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == key) out = args[i + 1];
    return out;
}

// The size of the picture a list composes: the builder lays every picture over a base of the output's size,
// the first "color" source of its graph ("color=c=<colour>:s=<w>x<h>:…"). Nothing when the list has none.
std::optional<std::pair<uint32_t, uint32_t>> picture_size(const std::vector<std::string>& args) {
    const std::string graph = option_value(args, "-filter_complex");
    for (size_t at = 0; at < graph.size();) {
        if (graph.compare(at, 6, "color=") == 0) {
            size_t end = graph.find_first_of(",;[", at);
            std::string_view filter = std::string_view(graph).substr(at, end == std::string::npos ? end : end - at);
            size_t s = filter.find(":s=");
            if (s == std::string_view::npos) return std::nullopt;
            std::string_view size = filter.substr(s + 3, filter.find(':', s + 3) - (s + 3));
            uint32_t w = 0, h = 0;
            size_t x = size.find('x');
            if (x == std::string_view::npos) return std::nullopt;
            auto a = std::from_chars(size.data(), size.data() + x, w);
            auto b = std::from_chars(size.data() + x + 1, size.data() + size.size(), h);
            if (a.ec != std::errc() || a.ptr != size.data() + x || b.ec != std::errc() ||
                b.ptr != size.data() + size.size() || w == 0 || h == 0)
                return std::nullopt;
            return std::pair{w, h};
        }
        size_t next = graph.find(';', at);
        at = next == std::string::npos ? next : next + 1;
    }
    return std::nullopt;
}

// The runs of an export whose parts feed one encoder.
struct OneEncoderPlan {
    std::vector<std::vector<std::string>> composes;  // each part's list, writing its frames on standard output
    std::vector<std::string> encode;                 // the picture's codec options, format and rate
    std::string rate;                                // the picture's frame rate
    std::vector<std::string> encoder;                // the encoder's whole list (`muxed_encoder`), its output last
};

// Every part composes its frames into a yuv4mpegpipe stream on its standard output; the encoder reads them
// all, in order, on its standard input. Null when the parts cannot share one encoder: a format no such
// stream carries, or parts whose codec options, format or rate differ.
std::optional<OneEncoderPlan> one_encoder_plan(const std::vector<std::vector<std::string>>& runs) {
    OneEncoderPlan plan;
    std::optional<PictureSplit> first;
    for (const auto& run : runs) {
        auto split = picture_split(run);
        if (!split || !frames_carry(split->pix_fmt)) return std::nullopt;
        if (first && (split->encode != first->encode || split->pix_fmt != first->pix_fmt || split->rate != first->rate))
            return std::nullopt;
        split->compose.insert(split->compose.end(), {"-f", "yuv4mpegpipe", "-strict", "-1", "pipe:1"});
        plan.composes.push_back(std::move(split->compose));
        if (!first) first = std::move(split);
    }
    if (!first) return std::nullopt;
    plan.encode = first->encode;
    plan.rate = first->rate;
    plan.encode.insert(plan.encode.end(), {"-pix_fmt", first->pix_fmt, "-r", first->rate});
    // The one encoder is bounded as one run's is.
    auto limits = encoder_limits(runs.front(), plan.encode, std::thread::hardware_concurrency());
    plan.encode.insert(plan.encode.end(), limits.begin(), limits.end());
    return plan;
}

// The packets (frames) FFmpeg's queue of the one encoder's frames input holds.
constexpr const char* kFramesQueue = "2";

// How the one encoder reads the windows' samples: on a second pipe, beside the frames on its standard input.
const std::vector<std::string> kWindowsSecondInput = {"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", "pipe:3"};

// The one encoder's list, without "-t" and the output: it encodes the picture and the sound into the target
// itself, as one run does, so the sound's encoder delay and its last samples are one muxer's own, and no sound
// file and no join (a copy of the whole file) are needed. `sound` is the last list, checked: its inputs, graph,
// audio codec and the container's options. Its inputs count from 1 when the sound is mixed in one list
// (input 0 the picture: the frames on standard input), and from 0 with windows, whose samples are its input 0
// (on descriptor 3): the frames then come after the sound's own inputs.
std::vector<std::string> muxed_encoder(const OneEncoderPlan& plan, const std::vector<std::string>& sound,
                                       bool windows) {
    size_t inputs_end = 0;  // past the last "-i <file>" of the sound's list
    for (size_t i = 0; i + 1 < sound.size(); ++i)
        if (sound[i] == "-i") inputs_end = ++i + 1;
    // FFmpeg reads each input of a run of several through a queue of its own (8 packets by default: 25 MB of
    // 1080p frames); the frames' queue is kept short, since the encoder's lookahead holds frames enough.
    const std::vector<std::string> picture = {"-thread_queue_size", kFramesQueue, "-f", "yuv4mpegpipe", "-i", "pipe:0"};
    std::vector<std::string> out = windows ? kWindowsSecondInput : picture;
    out.insert(out.end(), sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(inputs_end));
    size_t frames = 0;
    if (windows) {
        for (size_t i = 0; i + 1 < out.size(); ++i)
            if (out[i] == "-i") ++frames, ++i;
        out.insert(out.end(), picture.begin(), picture.end());
    }
    // The picture first among the output's streams, as in one run.
    out.insert(out.end(), {"-map", std::to_string(frames) + ":v"});
    out.insert(out.end(), plan.encode.begin(), plan.encode.end());
    bool mapped = false;
    for (size_t i = inputs_end; i < sound.size(); ++i) {
        mapped = mapped || sound[i] == "-map";
        out.push_back(sound[i]);
    }
    // The windows' samples alone, without a graph over them.
    if (!mapped) out.insert(out.end(), {"-map", "0:a"});
    return out;
}

// One feeding run: its FFmpeg, the stream it writes and how it ended.
struct Composer {
    std::optional<process::ChildProcess> child;
    std::unique_ptr<asio::posix::stream_descriptor> frames;  // its standard output
    Status result = Status{};
    bool ended = false;
    state::JobHandle done;  // signalled once it has ended
};

// One encoder fed on its standard input by runs that write their streams on their standard output, in
// order, a few at once (the next ones start ahead, so each is primed when its turn comes): the picture's
// parts (yuv4mpegpipe frames), with the sound's windows (raw samples) fed beside them into the same encoder's
// second input by a pool of their own, or the windows into an encoder of the sound alone. Everything runs
// on one strand; what the export's own coroutine also touches (stopping, the first failure, the children to
// stop, the count of tasks) is under `mu`, never held across a wait.
struct FedEncoder {
    // The stream that the feeds write and how the encoder ends when it ends too soon.
    struct Stream {
        bool has_header;        // yuv4mpegpipe: a header line, the same for every feed, then the frames
        const char* cut_short;  // the failure of an encoder that ends before the last feed
    };
    FedEncoder(const std::vector<std::vector<std::string>>& feeds, const std::vector<std::string>& encoder_args,
               Stream stream, const std::vector<std::vector<std::string>>* sound_windows, int64_t duration_us,
               const media::ProgressFn& progress, size_t at_once)
            : feeds(feeds),
              encoder_args(encoder_args),
              stream(stream),
              sound_windows(sound_windows),
              duration_us(duration_us),
              progress(progress),
              at_once(at_once),
              composers(feeds.size()) {}

    const std::vector<std::vector<std::string>>& feeds;  // each run's list, writing its stream on standard output
    const std::vector<std::string>& encoder_args;        // the encoder's list, then its output
    const Stream stream;
    // The sound's windows, fed into the encoder's second input (descriptor 3) by a pool of their own; none
    // when the encoder reads no sound or mixes it from its own inputs.
    const std::vector<std::vector<std::string>>* sound_windows;
    const int64_t duration_us;
    const media::ProgressFn& progress;
    double frame_us = 0;   // progress by the frames encoded, each this long; 0: by the output's time
    const size_t at_once;  // feeding runs at once

    std::optional<process::ChildProcess> encoder;
    // The feeds' stream goes into this pipe (another encoder's second input) instead of an encoder of this
    // pool's own; `sink_broke` once its reader went before the last feed.
    std::optional<process::PipeWriter> sink;
    bool sink_broke = false;
    std::vector<Composer> composers;
    bool fed = false;  // every feed's stream went to the encoder and its input was closed
    fs::path ffmpeg;
    size_t current = 0;  // the feed being pumped
    size_t started = 0;  // the feeds whose runs have started
    // The sound's windows beside the picture: the encoder's second input until their pool takes it, whether
    // every window went in, and their pool's end.
    process::PipeWriter sound_sink;
    bool sound_fed = false;
    state::JobHandle sound_done;

    std::mutex mu;
    bool stopping = false;
    std::optional<AppError> failure;  // the first one
    state::JobHandle sound_stop;
    size_t workers = 0;         // tasks still going
    state::JobHandle finished;  // signalled by the last task to end

    // Under `mu`: nothing more starts, every FFmpeg started is killed (each task then sees its end).
    void stop_locked(AppError why) {
        if (!failure) failure = std::move(why);
        if (stopping) return;
        stopping = true;
        if (encoder) encoder->signal_kill();
        for (auto& c : composers)
            if (c.child) c.child->signal_kill();
        sound_stop.signal();
    }
    void fail(AppError why) {
        std::lock_guard lk(mu);
        stop_locked(std::move(why));
    }
    void task_done() {
        std::lock_guard lk(mu);
        if (--workers == 0) finished.signal();
    }
};

process::Command ffmpeg_command(const fs::path& ffmpeg, std::initializer_list<const char*> fixed,
                                const std::vector<std::string>& args) {
    process::Command cmd = process::tool_command(ffmpeg);
    for (const char* a : fixed) cmd.arg(a);
    for (const auto& a : args) cmd.arg(a);
    cmd.err = process::Stdio::Pipe;
    return cmd;
}

// FFmpeg's note that one of several inputs waits on a full queue: an encoder reading two pipes paces one
// by the other all the time, so the note says nothing and would push the failure's cause out of the lines
// answered.
std::string without_queue_notes(std::string_view tail) {
    std::string out;
    for (size_t at = 0; at < tail.size();) {
        size_t end = tail.find('\n', at);
        if (end == std::string_view::npos) end = tail.size();
        std::string_view line = tail.substr(at, end - at);
        if (line.find("] Thread message queue blocking;") == std::string_view::npos) {
            out.append(line);
            out.push_back('\n');
        }
        at = end + 1;
    }
    return out;
}

asio::awaitable<Status> child_result(process::ChildProcess& child, std::function<void(std::string_view)> on_line = {}) {
    auto run = co_await child.run(std::move(on_line));
    if (!run.ok()) co_return std::move(run).error();
    if (!run->status.success())
        co_return app_error_message(process::tool_failure_text(run->status, without_queue_notes(run->stderr_tail), 4));
    co_return Status{};
}

// Microseconds per frame of a rate written "<num>/<den>" or "<num>"; 0 when it is neither.
double frame_us_of(std::string_view rate) {
    auto fps = probe::frame_rate_parse(rate, probe::RateForm::FractionOrWhole);
    return fps ? 1e6 * double(fps->den) / double(fps->num) : 0;
}

asio::awaitable<void> encoder_task(FedEncoder& pool) {
    auto on_line = [&pool](std::string_view line) {
        std::optional<int64_t> v;
        if (pool.frame_us > 0) {
            // The frames encoded: the output's time is its furthest stream's, and the sound, ready long before
            // the picture, runs ahead of it by as much as the muxer holds.
            if (auto frames = media::frame_count_parse(line)) v = static_cast<int64_t>(double(*frames) * pool.frame_us);
        } else {
            v = media::out_time_parse(line);
        }
        if (!v) return;
        if (auto f = media::progress_fraction(*v, pool.duration_us)) pool.progress(*f);
    };
    Status run = app_error_message("the encoder did not run");
    try {
        run = co_await child_result(*pool.encoder, on_line);
        if (run.ok() && !pool.fed) run = app_error_message(pool.stream.cut_short);
        // Its second input closed with its end, so the windows' pool ends too: whether every window went in.
        if (run.ok() && pool.sound_windows) {
            co_await pool.sound_done.wait();
            if (!pool.sound_fed) run = app_error_message(kSoundCutShort);
        }
    } catch (const std::exception& e) {
        run = app_error_message(e.what());
    }
    if (!run.ok()) pool.fail(std::move(run).error());
    pool.task_done();
}

asio::awaitable<Status> run_fed(FedEncoder& pool, const state::JobHandle& job);

// The sound's windows, one at a time, into the encoder's second input. A window that fails answers; a
// second input that breaks (the encoder has gone) leaves the answer to the encoder's own end.
asio::awaitable<void> sound_task(FedEncoder& pool) {
    const media::ProgressFn none = [](double) {};
    static const std::vector<std::string> no_encoder;
    Status run = app_error_message("the sound did not run");
    bool broke = false;
    try {
        FedEncoder windows(*pool.sound_windows, no_encoder, {false, kSoundCutShort}, nullptr, 0, none, 1);
        windows.sink.emplace(std::move(pool.sound_sink));
        run = co_await run_fed(windows, pool.sound_stop);
        broke = windows.sink_broke;
    } catch (const std::exception& e) {
        run = app_error_message(e.what());
    }
    if (run.ok())
        pool.sound_fed = true;
    else if (!broke)
        pool.fail(std::move(run).error());
    pool.sound_done.signal();
    pool.task_done();
}

asio::awaitable<void> composer_task(FedEncoder& pool, size_t k) {
    Composer& c = pool.composers[k];
    try {
        c.result = co_await child_result(*c.child);
    } catch (const std::exception& e) {
        c.result = app_error_message(e.what());
    }
    c.ended = true;
    c.done.signal();
    pool.task_done();
}

// Starts part k's composing run, unless the run is stopping. False when it did not start.
bool composer_start(FedEncoder& pool, size_t k, const asio::any_io_executor& ex) {
    Composer& c = pool.composers[k];
    process::Command cmd = ffmpeg_command(pool.ffmpeg, {"-hide_banner", "-nostdin", "-nostats"}, pool.feeds[k]);
    cmd.out = process::Stdio::Pipe;
    std::lock_guard lk(pool.mu);
    if (pool.stopping) return false;
    auto child = process::ChildProcess::start(ex, cmd);
    if (!child.ok()) {
        pool.stop_locked(std::move(child).error());
        return false;
    }
    c.child.emplace(std::move(child).value());
    c.frames = std::make_unique<asio::posix::stream_descriptor>(ex, c.child->take_output()->release());
    // A larger pipe takes several rows of a frame per wake-up; a refused size keeps the default.
    ::fcntl(c.frames->native_handle(), F_SETPIPE_SZ, 1 << 20);
    // Never waited on by a read or a splice: the event loop waits for it.
    ::fcntl(c.frames->native_handle(), F_SETFL, ::fcntl(c.frames->native_handle(), F_GETFL) | O_NONBLOCK);
    ++pool.workers;
    asio::co_spawn(ex, composer_task(pool, k), asio::detached);
    return true;
}

// Starts the feeding runs from the one being pumped on, up to `at_once` of them (the one being pumped always
// runs): the next ones start ahead and are primed, their inputs open and their first output made, when their
// turn comes. The sound's windows beside the picture take no place: paced by the encoder, one window runs
// the whole time, mostly waiting on its pipe. False once the run is stopping.
bool top_up(FedEncoder& pool, const asio::any_io_executor& ex) {
    const size_t until = std::min(pool.composers.size(), pool.current + std::max<size_t>(1, pool.at_once));
    while (pool.started < until)
        if (!composer_start(pool, pool.started++, ex)) return false;
    return true;
}

// Feed k's stream into the encoder. A yuv4mpegpipe stream's header line (the frame's size, rate, aspect,
// format and range) goes on from the first part only; every later part's must be the same. The header is
// read here; everything after it is moved from the feed's pipe into the encoder's without passing through
// this process (splice). False when the pumping stops: the encoder has gone, or the feed failed or wrote no
// such stream (the failure is then recorded).
asio::awaitable<bool> pump_feed(FedEncoder& pool, size_t k, process::PipeFeeder& feeder, std::string& header) {
    Composer& c = pool.composers[k];
    std::string head;  // the header line while it arrives
    bool headed = !pool.stream.has_header;
    if (!headed) {
        // A byte at a time up to its end, so that nothing after it is read here (it is a line of some 60 bytes).
        std::vector<uint8_t> buf(1);
        for (;;) {
            auto [ec, n] = co_await c.frames->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
            if (n > 0 && buf[0] != '\n') head.push_back(char(buf[0]));
            if (n > 0 && buf[0] == '\n') {
                headed = true;
                break;
            }
            if (head.size() > 4096) {
                pool.fail(app_error_message("A part of the picture wrote no frames"));
                co_return false;
            }
            if (ec) break;
        }
        if (headed && k == 0) {
            header = head + "\n";
            if (co_await feeder.write_all(reinterpret_cast<const uint8_t*>(header.data()), header.size()))
                co_return false;
        } else if (headed && head + "\n" != header) {
            pool.fail(app_error_message("The parts of the picture differ in size or format"));
            co_return false;
        }
    }
    if (headed) {
        for (bool ended = false; !ended;) {
            auto [ec] = co_await c.frames->async_wait(asio::posix::descriptor_base::wait_read,
                                                      asio::as_tuple(asio::use_awaitable));
            if (ec) break;
            if (co_await feeder.splice_from(c.frames->native_handle(), ended)) co_return false;
        }
    }
    // The stream ended: the part's own end tells whether it is whole.
    if (!c.ended) co_await c.done.wait();
    if (!c.result.ok()) {
        pool.fail(c.result.error());
        co_return false;
    }
    if (!headed) {
        pool.fail(app_error_message("A part of the picture wrote no frames"));
        co_return false;
    }
    co_return true;
}

// The strand's main task: the encoder (with the sound's windows beside it) first, unless the stream goes
// into another encoder's second input, then every feed in order, the next ones started ahead.
asio::awaitable<void> feed_task(FedEncoder& pool) {
    auto ex = co_await asio::this_coro::executor;
    auto ffmpeg = process::ffmpeg_path();
    if (!ffmpeg.ok()) {
        pool.fail(std::move(ffmpeg).error());
        pool.task_done();
        co_return;
    }
    pool.ffmpeg = *ffmpeg;
    std::optional<process::PipeFeeder> feeder;
    if (pool.sink) {
        feeder.emplace(ex, std::move(*pool.sink));
    } else {
        process::Command cmd = ffmpeg_command(
            *ffmpeg, {"-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats"}, pool.encoder_args);
        cmd.in = process::Stdio::Pipe;
        cmd.out = process::Stdio::Pipe;
        cmd.second_input = pool.sound_windows != nullptr;
        std::lock_guard lk(pool.mu);
        if (!pool.stopping) {
            auto child = process::ChildProcess::start(ex, cmd);
            if (child.ok()) {
                pool.encoder.emplace(std::move(child).value());
                feeder.emplace(ex, pool.encoder->take_input());
                pool.sound_sink = pool.encoder->take_second_input();
                pool.workers += pool.sound_windows ? 2 : 1;
                asio::co_spawn(ex, encoder_task(pool), asio::detached);
                if (pool.sound_windows) asio::co_spawn(ex, sound_task(pool), asio::detached);
            } else {
                pool.stop_locked(std::move(child).error());
            }
        }
    }
    std::string header;
    bool going = feeder.has_value();
    try {
        for (size_t k = 0; going && k < pool.composers.size(); ++k) {
            pool.current = k;
            going = top_up(pool, ex) && co_await pump_feed(pool, k, *feeder, header);
        }
    } catch (const std::exception& e) {
        pool.fail(app_error_message(e.what()));
        going = false;
    }
    if (going) {
        pool.fed = true;
    } else if (pool.sink) {
        // The pipe's reader went (or a feed failed): the feeds still running are stopped, so that none waits
        // on a full pipe; a broken pipe is the reader's to answer.
        std::lock_guard lk(pool.mu);
        pool.sink_broke = !pool.failure;
        pool.stop_locked(app_error_message(pool.stream.cut_short));
    }
    // The encoder sees the end of its input: after the last part it finishes; after a failure it has been
    // killed already.
    if (feeder) feeder->close();
    pool.task_done();
}

// Runs the feeds through their encoder (and the sound beside them) until the encoder has finished, one run
// fails or the job is cancelled; returns only once every FFmpeg has ended.
asio::awaitable<Status> run_fed(FedEncoder& pool, const state::JobHandle& job) {
    pool.workers = 1;
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    asio::co_spawn(strand, feed_task(pool), asio::detached);
    co_return co_await settled(pool, job);
}

// The parts' frames and the sound's windows (none when the encoder mixes the sound from its own inputs) into
// the one encoder, which writes the export.
asio::awaitable<Status> run_one_encoder(const OneEncoderPlan& plan,
                                        const std::vector<std::vector<std::string>>& windows, int64_t duration_us,
                                        const media::ProgressFn& progress, size_t at_once,
                                        const state::JobHandle& job) {
    FedEncoder pool(plan.composes, plan.encoder, {true, "The picture's encoder ended before the last part"},
                    windows.empty() ? nullptr : &windows, duration_us, progress, std::max<size_t>(1, at_once));
    pool.frame_us = frame_us_of(plan.rate);
    co_return co_await run_fed(pool, job);
}

// The sound of an export in parts, stopped by `stop`. Its windows go one at a time: each opens only the
// inputs of the clips that sound in it, so the sound's memory does not grow with the cuts.
asio::awaitable<Status> sound_run(const SoundPlan& sound, const state::JobHandle& stop) {
    const media::ProgressFn none = [](double) {};
    if (sound.windows.empty()) co_return co_await media::ffmpeg_run_with_progress(sound.encoder, 0, stop, none);
    FedEncoder pool(sound.windows, sound.encoder, {false, kSoundCutShort}, nullptr, 0, none, 1);
    co_return co_await run_fed(pool, stop);
}

}  // namespace

std::vector<std::string> x264_limits(uint32_t width, uint32_t height, std::string_view pix_fmt, unsigned cores) {
    // The frame's bytes in its format: 4:2:0, 4:2:2 or 4:4:4 planes, of one byte a sample or two past 8 bits.
    const double planes = pix_fmt.find("444") != std::string_view::npos   ? 3.0
                          : pix_fmt.find("422") != std::string_view::npos ? 2.0
                                                                          : 1.5;
    const bool deep = pix_fmt.find("p10") != std::string_view::npos || pix_fmt.find("p12") != std::string_view::npos;
    const double frame = double(width) * double(height) * planes * (deep ? 2.0 : 1.0);
    constexpr double kThreadBudget = 256.0 * 1024 * 1024;
    constexpr double kLookaheadBudget = 128.0 * 1024 * 1024;
    constexpr double kThreadFrames = 8;
    constexpr double kLookaheadFrames = 2;
    constexpr unsigned kPresetLookahead = 40;
    // libx264's own choice: one and a half threads a core, at most one for every two rows of macroblocks.
    const unsigned own = std::max(1u, std::min(cores * 3 / 2, std::max(1u, (height + 15) / 16 / 2)));
    // Never fewer frame threads than cores: below that the encode slows in step with them. The budget takes
    // back only what FFmpeg adds past a thread a core, which large frames pay for in memory on many cores.
    const unsigned threads = std::max(cores, static_cast<unsigned>(kThreadBudget / (kThreadFrames * frame)));
    const unsigned lookahead = std::max(10u, static_cast<unsigned>(kLookaheadBudget / (kLookaheadFrames * frame)));
    std::vector<std::string> out;
    if (threads < own) out.insert(out.end(), {"-threads:v", std::to_string(threads)});
    if (lookahead < kPresetLookahead) out.insert(out.end(), {"-rc-lookahead", std::to_string(lookahead)});
    return out;
}

std::vector<std::string> encoder_limits(const std::vector<std::string>& picture, const std::vector<std::string>& codec,
                                        unsigned cores) {
    if (option_value(codec, "-c:v") != "libx264") return {};
    auto size = picture_size(picture);
    if (!size) return {};
    return x264_limits(size->first, size->second, option_value(codec, "-pix_fmt"), std::max(1u, cores));
}

size_t parts_at_once(unsigned cores) { return cores >= 4 ? 2 : 1; }
size_t composers_at_once(unsigned cores) { return cores >= 4 ? 3 : 2; }

asio::awaitable<Result<fs::path>> export_start(state::AppState& state, const ExportRequest& req,
                                               const media::ProgressFn& on_progress) {
    auto target_now = export_target_get(state);
    if (!target_now) co_return app_error_message("Choose where to save the video first");
    const fs::path target = *target_now;
    if (!req.sound_windows.empty() && req.parts.empty())
        co_return app_error_message("The sound comes in windows only with the picture in parts");
    // Each export writes a part file of its own, so that no two ever share one.
    const fs::path part = unique_part_path(target);
    RequestSize total;
    for (const auto& p : req.parts) ZUV_CO_TRY(list_check(state, p.args, p.duration_us, total));
    for (const auto& w : req.sound_windows) ZUV_CO_TRY(list_check(state, w.args, w.duration_us, total));
    ZUV_CO_TRY(list_check(state, req.args, req.duration_us, total));
    ZUV_CO_TRY(lengths_check(req.parts, req.duration_us));
    ZUV_CO_TRY(lengths_check(req.sound_windows, req.duration_us));
    ZUV_CO_TRY(target_check(state, target, part, total.inputs));
    // Each file is read by the reader its probe finds, so a playlist or a list of other files is refused.
    std::map<std::string, std::string> formats;
    for (const auto& in : total.inputs) {
        if (formats.count(in)) continue;
        ZUV_CO_ASSIGN(probe::MediaInfo probed, co_await probe::probe_file(in));
        formats.emplace(in, std::move(probed.format));
    }
    ZUV_CO_TRY(running_claim(state, req.job_id, target));
    RunningClaim claim{state};

    OwnFiles own;
    std::vector<std::vector<std::string>> runs;  // the parts' lists, then the last
    for (const auto& p : req.parts) {
        runs.push_back(p.args);
        export_inputs_limit(runs.back(), formats);
        bounded(runs.back(), p.duration_us);
        ZUV_CO_TRY(long_graph_to_script(state, runs.back(), own));
    }
    std::vector<std::string> args = req.args;
    export_inputs_limit(args, formats);
    // One run's encoder is bounded as the one encoder of an export in parts is.
    if (req.parts.empty()) {
        auto limits = encoder_limits(args, args, std::thread::hardware_concurrency());
        args.insert(args.end(), limits.begin(), limits.end());
    }
    bounded(args, req.duration_us);
    ZUV_CO_TRY(long_graph_to_script(state, args, own));
    std::vector<std::vector<std::string>> windows;
    for (const auto& w : req.sound_windows) {
        windows.push_back(w.args);
        export_inputs_limit(windows.back(), formats);
        bounded(windows.back(), w.duration_us);
        ZUV_CO_TRY(long_graph_to_script(state, windows.back(), own));
    }
    SoundPlan sound;  // with parts of encoders of their own: the sound, beside the parts
    std::optional<OneEncoderPlan> one = req.parts.empty() ? std::nullopt : one_encoder_plan(runs);
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t at_once = req.parts_at_once > 0 ? req.parts_at_once
                           : one                 ? composers_at_once(cores)
                                                 : parts_at_once(cores);
    if (one) {
        // The one encoder writes the export itself, the sound with the picture.
        one->encoder = muxed_encoder(*one, args, !windows.empty());
        bounded(one->encoder, req.duration_us);
        one->encoder.push_back(path_text(part));
        for (auto& w : windows) w.insert(w.end(), kWindowOutput.begin(), kWindowOutput.end());
    } else if (!req.parts.empty()) {
        ZUV_CO_ASSIGN(PartFiles files, part_files(state, req.parts, target, own));
        for (size_t k = 0; k < runs.size(); ++k) runs[k].push_back(path_text(files.parts[k]));
        SoundAndJoin split = sound_and_join(args, std::move(windows), files);
        sound = std::move(split.sound);
        args = std::move(split.join);
    }
    args.push_back(path_text(part));

    double last = 0;
    media::ProgressFn monotone = [&](double f) {
        if (f < last) return;
        last = f;
        {
            std::lock_guard lk(state.export_mu);
            if (state.running_export) state.running_export->progress = f;
        }
        if (on_progress) on_progress(f);
    };
    state::JobHandle handle = state.job_register(req.job_id);
    Status run = Status{};
    if (one) {
        run = co_await run_one_encoder(*one, windows, req.duration_us, monotone, at_once, handle);
    } else {
        if (!runs.empty()) run = co_await run_parts(runs, req.parts, sound, req.duration_us, monotone, at_once, handle);
        if (run.ok()) {
            const int64_t duration = runs.empty() ? req.duration_us : 0;  // after the parts, the join adds no progress
            run = co_await media::ffmpeg_run_with_progress(args, duration, handle, monotone);
        }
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
