#include "media/shared_decode.hpp"

#include <fstream>
#include <iterator>
#include <span>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "analysis/analysis.hpp"
#include "analysis/log.hpp"
#include "lib/text.hpp"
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

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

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

std::vector<std::string> shared_decode_args(const process::Input& media, const SharedWanted& w,
                                            const SharedFiles& files) {
    std::vector<std::string> video, audio;  // the chains of each split's branches, with their output labels
    if (w.sprite) video.push_back(sprite_filter(*w.sprite, false) + "[sprite]");
    if (w.scenes) video.push_back(named_last(analysis::kSceneFilter, "metadata", kScenesName) + "[scenes]");
    if (w.shots) video.push_back(named_last(shots::shot_stats_filter(true), "metadata", kShotsName) + "[shots]");
    // The speech track's samples are what the silences are measured on, as when they read its file.
    const bool speech_samples = w.speech || w.silences;
    if (w.peaks) audio.push_back("anull[peaks]");
    if (speech_samples) {
        std::string chain = "aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono";
        if (w.speech && w.silences)
            chain += ",asplit[speech][s];[s]" + std::string(analysis::kSilenceFilter) + "[silences]";
        else if (w.speech)
            chain += "[speech]";
        else
            chain += "," + std::string(analysis::kSilenceFilter) + "[silences]";
        audio.push_back(chain);
    }
    if (w.rhythm) audio.push_back("anull[rhythm]");

    std::string graph;
    // "[0:v:0]split=2[v0][v1];[v0]…[sprite];[v1]…[scenes]"
    auto split = [&](const char* input, const char* filter, const char* label,
                     const std::vector<std::string>& branches) {
        if (branches.empty()) return;
        if (!graph.empty()) graph += ";";
        graph += std::string(input) + filter + "=" + std::to_string(branches.size());
        for (std::size_t i = 0; i < branches.size(); ++i) graph += "[" + std::string(label) + std::to_string(i) + "]";
        for (std::size_t i = 0; i < branches.size(); ++i)
            graph += ";[" + std::string(label) + std::to_string(i) + "]" + branches[i];
    };
    split("[0:v:0]", "split", "v", video);
    split("[0:a:0]", "asplit", "a", audio);

    std::vector<std::string> a{"-hide_banner", "-nostdin", "-nostats", "-y"};
    const auto in = media.args();
    a.insert(a.end(), in.begin(), in.end());
    a.insert(a.end(), {"-filter_complex", graph});
    auto out = [&](std::initializer_list<std::string> args) { a.insert(a.end(), args); };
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

asio::awaitable<Result<SharedMade>> shared_decode_run(const fs::path& root, const std::string& asset_id,
                                                      const process::Input& media, const SharedWanted& w,
                                                      const state::JobHandle& handle_in) {
    state::JobHandle handle = handle_in;
    SharedFiles files{part_path(sprite_path(root, asset_id)), part_path(peaks_path(root, asset_id).string() + ".pcm"),
                      part_path(speech_path(root, asset_id)),
                      part_path(peaks_path(root, asset_id).string() + ".rhythm")};
    auto clear = [&] {
        for (const fs::path& p : {files.sprite, files.peaks_raw, files.speech, files.rhythm_raw}) remove_quietly(p);
    };
    clear();  // a stale file must not pass for this run's output
    SharedMade made;
    auto ffmpeg = process::ffmpeg_path();
    if (!ffmpeg.ok()) co_return made;
    process::Command cmd = process::tool_command(*ffmpeg);
    cmd.args = shared_decode_args(media, w, files);
    cmd.out = process::Stdio::Null;
    cmd.err = process::Stdio::Pipe;
    auto ex = co_await asio::this_coro::executor;
    auto started = process::ChildProcess::start(ex, cmd);
    if (!started.ok()) co_return made;
    process::ChildProcess child = std::move(started).value();
    auto decode = [&]() -> asio::awaitable<std::pair<std::string, Result<process::ExitStatus>>> {
        std::string log = co_await process::read_to_end(*child.err());
        auto status = co_await child.wait();
        co_return std::pair{std::move(log), std::move(status)};
    };
    auto raced = co_await (decode() || handle.wait());
    if (raced.index() == 1) {
        child.kill();
        clear();
        co_return AppError::cancelled();
    }
    auto& [raw, status] = std::get<0>(raced);
    if (!status.ok() || !status->success()) {
        clear();
        co_return made;
    }
    const std::string log = process::utf8_lossy(raw);
    if (w.sprite && output_ready(files.sprite)) made.sprite = files.sprite;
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
    co_return made;
}

}  // namespace zuv::media
