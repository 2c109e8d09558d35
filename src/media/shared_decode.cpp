#include "media/shared_decode.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "analysis/analysis.hpp"
#include "analysis/log.hpp"
#include "command/co.hpp"
#include "lib/text.hpp"
#include "media/events.hpp"
#include "media/progress.hpp"
#include "media/proxy.hpp"
#include "media/steps.hpp"
#include "process/process.hpp"
#include "process/tools.hpp"
#include "rhythm/rhythm.hpp"
#include "shots/shots.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

namespace zuv::media {

namespace {

// The filters whose log lines the analyses read: the two metadata printers named so that their lines can be
// told apart; silencedetect logs under its own name whatever its instance is called, and there is one.
constexpr const char* kScenesName = "metadata@scenes";
constexpr const char* kShotsName = "metadata@shots";
constexpr const char* kSilencesName = "silencedetect";

// The scene measure in the proxy's own run, on the proxy scaler's pictures: those are at most 1080 lines and
// commonly an exact multiple of 160 wide (960, 640), where an area average is the exact box filter and costs
// about half of the bicubic scaler's time; the cut scores move by a few thousandths (bench/RESULTS.md).
constexpr const char* kSceneFromProxyFilter = "scale=160:-2:flags=area,select='gt(scene,0.3)',metadata@scenes=print";

// The graph's filters on the thread that runs it: split into slices over a thread per core, a graph of this many
// branches spent some 15 % more processor time than the whole proxy's run takes without them, and its wall time
// did not shorten (bench/RESULTS.md). Decoding and encoding keep their own threads; every picture is the same.
const std::vector<std::string> kGraphThreads{"-filter_complex_threads", "1"};

// The poster from the source's own pictures: the first frame at or after the seek, as FFmpeg's input seek
// gives it, 320 pixels wide; the second trim ends the branch there, so no later frame is scaled.
std::string poster_chain(const std::string& seek) { return "trim=start=" + seek + ",trim=end_frame=1,scale=320:-2"; }

std::optional<std::string> file_read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return std::nullopt;
    return s;
}

// "name=…" of the last filter of a chain as the named instance: "metadata=print" → "metadata@scenes=print".
std::string named_last(std::string chain, const std::string& filter, const char* name) {
    const std::size_t at = chain.rfind(filter);
    if (at != std::string::npos) chain.replace(at, filter.size(), name);
    return chain;
}

}  // namespace

bool SharedWanted::worth() const { return (sprite ? 1 : 0) + peaks + speech + silences + scenes + shots + rhythm >= 2; }
bool SharedWanted::any() const { return sprite || peaks || speech || silences || scenes || shots || rhythm; }

namespace {

// The chains of each split's branches, with their output labels.
struct Branches {
    std::vector<std::string> video, audio;
};

// `from_proxy_scaler`: the pictures are the proxy scaler's (the proxy's own run), not the proxy decoded.
Branches branches_of(const SharedWanted& w, bool from_proxy_scaler) {
    Branches b;
    if (w.sprite) b.video.push_back(sprite_filter(*w.sprite, false) + "[sprite]");
    if (w.scenes)
        b.video.push_back((from_proxy_scaler ? std::string(kSceneFromProxyFilter)
                                             : named_last(analysis::kSceneFilter, "metadata", kScenesName)) +
                          "[scenes]");
    if (w.shots) {
        std::string stats = named_last(shots::shot_stats_filter(true), "metadata", kShotsName) + "[shots]";
        if (w.keyframes) {
            // The keyframes are the very frames the statistics sample: split after the sampling.
            const std::string sampling = "fps=4,";
            stats = sampling + "split=2[shots_st][shots_kf];[shots_kf]scale=384:-2[keyframes];[shots_st]" +
                    stats.substr(sampling.size());
        }
        b.video.push_back(stats);
    }
    // The speech track's samples are what the silences are measured on, as when they read its file.
    const bool speech_samples = w.speech || w.silences;
    if (w.peaks) b.audio.push_back("anull[peaks]");
    if (speech_samples) {
        std::string chain = "aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono";
        if (w.speech && w.silences)
            chain += ",asplit[speech][s];[s]" + std::string(analysis::kSilenceFilter) + "[silences]";
        else if (w.speech)
            chain += "[speech]";
        else
            chain += "," + std::string(analysis::kSilenceFilter) + "[silences]";
        b.audio.push_back(chain);
    }
    if (w.rhythm) b.audio.push_back("anull[rhythm]");
    return b;
}

// "[0:v:0]split=2[v0][v1];[v0]…[sprite];[v1]…[scenes]": `head` is the input label and any chain before the split.
void split_append(std::string& graph, const std::string& head, const char* filter, const char* label,
                  const std::vector<std::string>& branches) {
    if (branches.empty()) return;
    if (!graph.empty()) graph += ";";
    graph += head + filter + "=" + std::to_string(branches.size());
    for (std::size_t i = 0; i < branches.size(); ++i) graph += "[" + std::string(label) + std::to_string(i) + "]";
    for (std::size_t i = 0; i < branches.size(); ++i)
        graph += ";[" + std::string(label) + std::to_string(i) + "]" + branches[i];
}

// The branches' outputs, each with its step's own output options.
void outputs_append(std::vector<std::string>& a, const SharedWanted& w, const SharedFiles& files) {
    auto out = [&](std::initializer_list<std::string> args) { a.insert(a.end(), args); };
    if (w.poster_seek) {
        // Written under a temporary name and renamed when complete, so that its appearing means it is whole.
        out({"-map", "[poster]", "-frames:v", "1", "-q:v", "3", "-atomic_writing", "1"});
        a.insert(a.end(), process::kOnePictureOutput.begin(), process::kOnePictureOutput.end());
        a.push_back(path_text(files.poster));
    }
    if (w.keyframes) {
        // A numbered picture per sampled frame; a "%" of the folder's own name is no number.
        std::string pattern;
        for (char c : path_text(files.keyframes / "")) pattern += c == '%' ? std::string("%%") : std::string(1, c);
        out({"-map", "[keyframes]", "-q:v", "4", "-f", "image2", "-start_number", "0", pattern + "%06d.jpg"});
    }
    if (w.sprite) {
        out({"-map", "[sprite]", "-frames:v", "1", "-q:v", "4"});
        a.insert(a.end(), process::kOnePictureOutput.begin(), process::kOnePictureOutput.end());
        a.push_back(path_text(files.sprite));
    }
    if (w.scenes) out({"-map", "[scenes]", "-f", "null", "-"});
    if (w.shots) out({"-map", "[shots]", "-f", "null", "-"});
    if (w.peaks)
        out({"-map", "[peaks]", "-ac", "1", "-ar", "8000", "-f", "s16le", "-c:a", "pcm_s16le",
             path_text(files.peaks_raw)});
    if (w.speech) out({"-map", "[speech]", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", path_text(files.speech)});
    if (w.silences) out({"-map", "[silences]", "-f", "null", "-"});
    if (w.rhythm)
        out({"-map", "[rhythm]", "-t", std::to_string(rhythm::kLongestSeconds), "-ac", "1", "-ar",
             std::to_string(rhythm::kSampleRate), "-f", "f32le", path_text(files.rhythm_raw)});
}

}  // namespace

std::vector<std::string> shared_decode_args(const process::Input& media, const SharedWanted& w,
                                            const SharedFiles& files) {
    const Branches b = branches_of(w, false);
    std::string graph;
    split_append(graph, "[0:v:0]", "split", "v", b.video);
    split_append(graph, "[0:a:0]", "asplit", "a", b.audio);

    std::vector<std::string> a{"-hide_banner", "-nostdin", "-nostats", "-y"};
    a.insert(a.end(), kGraphThreads.begin(), kGraphThreads.end());
    const auto in = media.args();
    a.insert(a.end(), in.begin(), in.end());
    a.insert(a.end(), {"-filter_complex", graph});
    outputs_append(a, w, files);
    return a;
}

bool fused_proxy_fits(const PrepareRequest& req) { return req.proxy == "video" && !req.vfr && req.duration_us > 0; }

std::vector<std::string> fused_proxy_args(const PrepareRequest& req, const std::string& encoder, bool hw_decode,
                                          const fs::path& proxy_out, const SharedWanted& w, const SharedFiles& files) {
    Branches b = branches_of(w, true);
    // The proxy's branch first; "null" and "anull" pass every frame and sample as they are.
    b.video.insert(b.video.begin(), "null[proxy_v]");
    const bool audio = !b.audio.empty();
    if (audio) b.audio.insert(b.audio.begin(), "anull[proxy_a]");
    std::string graph;
    std::string video_in = "[0:v:0]";
    if (w.poster_seek) {
        // The poster takes the source's pictures before the proxy's scaler.
        graph = "[0:v:0]split=2[poster_in][source_v];[poster_in]" + poster_chain(*w.poster_seek) + "[poster]";
        video_in = "[source_v]";
    }
    split_append(graph, video_in + proxy_filter(req.proxy_size, req.hdr) + ",", "split", "v", b.video);
    // The encoder's own sample format, rate and layout, converted as the proxy's run alone converts them.
    split_append(graph, "[0:a:0]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,", "asplit", "a",
                 b.audio);

    std::vector<std::string> a{"-hide_banner", "-nostdin", "-nostats", "-y", "-progress", "pipe:1"};
    a.insert(a.end(), kGraphThreads.begin(), kGraphThreads.end());
    if (hw_decode) a.insert(a.end(), {"-hwaccel", "auto"});
    const auto in = process::Input(req.path, req.source_formats, req.still_image).args();
    a.insert(a.end(), in.begin(), in.end());
    a.insert(a.end(), {"-filter_complex", graph, "-map", "[proxy_v]", "-map", audio ? "[proxy_a]" : "0:a:0?"});
    const auto proxy = proxy_video_output_args(encoder, proxy_out);
    a.insert(a.end(), proxy.begin(), proxy.end());
    outputs_append(a, w, files);
    return a;
}

std::string shared_log_of(std::string_view log, std::string_view filter) {
    const std::string prefix = "[" + std::string(filter) + " @ ";
    std::string out;
    for (std::string_view line : analysis::log_lines(log))
        if (line.substr(0, prefix.size()) == prefix) {
            out += line;
            out += '\n';
        }
    return out;
}

std::string keyframe_frame_name(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.jpg", index);
    return name;
}

SharedFiles shared_files_of(const fs::path& root, const std::string& asset_id) {
    return SharedFiles{
        part_path(sprite_path(root, asset_id)), part_path(peaks_path(root, asset_id).string() + ".pcm"),
        part_path(speech_path(root, asset_id)), part_path(peaks_path(root, asset_id).string() + ".rhythm"),
        part_path(poster_path(root, asset_id)), part_path(root / "thumbs" / (asset_id + "_frames.d"))};
}

void shared_files_clear(const SharedFiles& files) {
    for (const fs::path& p : {files.sprite, files.peaks_raw, files.speech, files.rhythm_raw, files.poster})
        remove_quietly(p);
    remove_quietly(files.poster.string() + ".tmp");  // the poster's own temporary name while FFmpeg writes it
    std::error_code ec;
    fs::remove_all(files.keyframes, ec);
}

void ProgressGate::send(double value) {
    if (open_)
        proxy_progress_send(channel_, value);
    else
        held_.push_back(value);
}

void ProgressGate::open() {
    open_ = true;
    for (double v : held_) proxy_progress_send(channel_, v);
    held_.clear();
}

namespace {

// Runs FFmpeg with `args` and keeps its whole log; with `on_progress`, standard output carries its progress
// lines. Cancellable; nullopt when FFmpeg could not run or failed.
asio::awaitable<Result<std::optional<std::string>>> log_run(const std::vector<std::string>& args,
                                                            const state::JobHandle& handle_in,
                                                            const ProgressFn* on_progress, int64_t duration_us) {
    state::JobHandle handle = handle_in;
    using Log = std::optional<std::string>;
    auto ffmpeg = process::ffmpeg_path();
    if (!ffmpeg.ok()) co_return Log();
    process::Command cmd = process::tool_command(*ffmpeg);
    cmd.args = args;
    cmd.out = on_progress ? process::Stdio::Pipe : process::Stdio::Null;
    cmd.err = process::Stdio::Pipe;
    auto ex = co_await asio::this_coro::executor;
    auto started = process::ChildProcess::start(ex, cmd);
    if (!started.ok()) co_return Log();
    process::ChildProcess child = std::move(started).value();
    auto progress = [&]() -> asio::awaitable<void> {
        if (!on_progress || !child.out()) co_return;
        process::LineReader lines(*child.out());
        while (auto line = co_await lines.next()) {
            auto v = out_time_parse(*line);
            if (!v || !*on_progress) continue;
            if (auto f = progress_fraction(*v, duration_us)) (*on_progress)(*f);
        }
    };
    std::string log;
    auto read_log = [&]() -> asio::awaitable<void> { log = co_await process::read_to_end(*child.err()); };
    auto decode = [&]() -> asio::awaitable<Result<process::ExitStatus>> {
        co_await (progress() && read_log());
        co_return co_await child.wait();
    };
    auto raced = co_await (decode() || handle.wait());
    if (raced.index() == 1) {
        child.kill();
        co_return AppError::cancelled();
    }
    auto& status = std::get<0>(raced);
    if (!status.ok() || !status->success()) co_return Log();
    co_return Log(std::move(log));
}

// What the branches left in their files and the log; the raw sample files are read and removed.
SharedMade made_of(const SharedWanted& w, const SharedFiles& files, const std::string& raw) {
    SharedMade made;
    const std::string log = process::utf8_lossy(raw);
    if (w.sprite && output_ready(files.sprite)) made.sprite = files.sprite;
    if (w.keyframes) {
        std::error_code ec;
        std::size_t n = 0;
        for (fs::directory_iterator it(files.keyframes, ec), end; !ec && it != end; it.increment(ec)) ++n;
        if (!ec && n > 0) {
            made.keyframes = files.keyframes;
            made.keyframe_count = n;
        }
    }
    if (w.speech && output_ready(files.speech)) made.speech = files.speech;
    if (w.peaks) {
        // Read in pieces: hours of sound are hundreds of megabytes of samples, and only the levels stay.
        std::ifstream pcm(files.peaks_raw, std::ios::binary);
        if (pcm) {
            PeaksReduce reduce;
            std::vector<char> buf(64 * 1024);  // even: a sample never straddles two pieces
            while (pcm.read(buf.data(), static_cast<std::streamsize>(buf.size())) || pcm.gcount() > 0) {
                const auto n = static_cast<std::size_t>(pcm.gcount());
                for (std::size_t i = 0; i + 1 < n; i += 2)
                    reduce.push(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(buf[i])) |
                                                     (static_cast<uint16_t>(static_cast<uint8_t>(buf[i + 1])) << 8)));
            }
            if (!pcm.bad()) {
                reduce.finish();
                made.peaks = reduce.levels();
            }
        }
        remove_quietly(files.peaks_raw);
    }
    if (w.rhythm) {
        if (std::optional<std::string> bytes = file_read(files.rhythm_raw))
            made.rhythm = rhythm::rhythm_samples_from_bytes(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
        remove_quietly(files.rhythm_raw);
    }
    if (w.scenes) made.scenes_log = shared_log_of(log, kScenesName);
    if (w.shots) made.shots_log = shared_log_of(log, kShotsName);
    if (w.silences) made.silences_log = shared_log_of(log, kSilencesName);
    return made;
}

}  // namespace

asio::awaitable<Result<SharedMade>> shared_decode_run(const fs::path& root, const std::string& asset_id,
                                                      const process::Input& media, const SharedWanted& w,
                                                      const state::JobHandle& handle) {
    const SharedFiles files = shared_files_of(root, asset_id);
    shared_files_clear(files);  // a stale file must not pass for this run's output
    auto log = co_await log_run(shared_decode_args(media, w, files), handle, nullptr, 0);
    if (!log.ok() || !*log) shared_files_clear(files);
    if (!log.ok()) co_return std::move(log).error();
    if (!*log) co_return SharedMade{};
    co_return made_of(w, files, **log);
}

asio::awaitable<Result<std::optional<FusedMade>>> fused_proxy_run(state::AppState& state, const fs::path& root,
                                                                  const PrepareRequest& req, const SharedWanted& w,
                                                                  const state::JobHandle& handle,
                                                                  const command::Channel& channel, ProgressGate& gate) {
    using Made = std::optional<FusedMade>;
    ZUV_CO_ASSIGN(auto encoders, co_await encoder_list(state));
    const fs::path final_proxy = proxy_video_path(root, req.asset_id);
    const fs::path tmp = part_path(final_proxy);
    const SharedFiles files = shared_files_of(root, req.asset_id);
    auto clear = [&] {
        shared_files_clear(files);
        remove_quietly(tmp);
    };
    clear();
    if (w.keyframes) {
        std::error_code ec;
        fs::create_directories(files.keyframes, ec);
    }
    // The poster, once FFmpeg has renamed it into its ".part." name, is whole: into place, and its event out
    // before any of the proxy's progress. Checked at each progress line and when the run has ended, however.
    bool poster_pending = w.poster_seek.has_value();
    auto poster_check = [&] {
        if (!poster_pending || !output_ready(files.poster)) return;
        poster_pending = false;
        const fs::path final_poster = poster_path(root, req.asset_id);
        if (!move_into_place(files.poster, final_poster).ok()) return;  // made alone afterwards
        event_send(channel, event_file("poster", final_poster));
        gate.open();
    };
    ProgressFn on_progress = [&](double v) {
        poster_check();
        gate.send(v);
    };
    auto log = co_await log_run(fused_proxy_args(req, encoders.front(), req.hw_decode, tmp, w, files), handle,
                                &on_progress, req.duration_us);
    poster_check();
    if (!log.ok() || !*log || !output_ready(tmp)) clear();
    if (!log.ok()) co_return std::move(log).error();
    if (!*log || !output_ready(tmp)) co_return Made();
    SharedMade made = made_of(w, files, **log);
    if (!move_into_place(tmp, final_proxy).ok()) {
        clear();
        co_return Made();
    }
    gate.send(1.0);
    co_return Made(FusedMade{final_proxy, std::move(made)});
}

}  // namespace zuv::media
