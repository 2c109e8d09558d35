/*
 * Makes the preview copy of an asset, as video or as sound only, by building FFmpeg arguments and
 * running them with progress sent to the channel. The video path first needs the list of working
 * encoders, which is detected by trial encodes and then kept in the shared state under its mutex.
 * Both paths write to a part file and move it to its final name only after FFmpeg succeeds, so a
 * failed or cancelled run never puts its output under the final name.
 */
#include "media/proxy.hpp"

#include <cmath>

#include "command/co.hpp"
#include "media/events.hpp"
#include "media/steps.hpp"
#include "process/tools.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace zuv::media {

fs::path proxy_video_path(const fs::path& root, const std::string& id) { return root / "proxies" / (id + ".mp4"); }
fs::path proxy_audio_path(const fs::path& root, const std::string& id) { return root / "proxies" / (id + ".m4a"); }

// The order matters: the first working name is the one used for the proxy. All H.264 names stand
// before the HEVC ones, so once a list holds an H.264 encoder its first entry is one.
const std::vector<std::string>& encoder_candidates() {
    static const std::vector<std::string> names = {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf", "libx264",
                                                   "hevc_nvenc", "hevc_qsv", "hevc_amf", "hevc_mf", "libx265"};
    return names;
}

namespace {

// One detection at a time; a waiter that finds the list filled takes it.
state::JobSlots& detection_turn() {
    // One slot for the whole process, created on first use and shared by all callers.
    static state::JobSlots turn(1);
    return turn;
}

// Returns a copy, so the mutex is released before the caller reaches its next co_await.
std::optional<std::vector<std::string>> encoders_read(state::AppState& state) {
    std::lock_guard lk(state.encoders_mu);
    return state.encoders;
}

bool has_h264(const std::vector<std::string>& names) {
    for (const auto& n : names)
        if ((n.size() >= 4 && n.compare(0, 4, "h264") == 0) || n == "libx264") return true;
    return false;
}

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> encoder_list(state::AppState& state) {
    if (auto have = encoders_read(state)) co_return *have;
    ZUV_CO_ASSIGN(auto permit, co_await detection_turn().acquire());
    // Second look, now with the permit: another caller may have filled the list while this one
    // waited, and the trials need not run again.
    if (auto have = encoders_read(state)) co_return *have;
    ZUV_CO_ASSIGN(auto ffmpeg, process::ffmpeg_path());
    std::vector<std::string> working;
    for (const auto& name : encoder_candidates()) {
        // Encodes three generated black frames and discards the output. A real encode is needed
        // because an encoder can be built into FFmpeg and still fail for want of its hardware or
        // driver. The source gives 0.2 s at 30 frames per second, six frames, so three are there
        // to take.
        std::vector<std::string> args{
            "-hide_banner", "-nostdin", "-v",   "error", "-f", "lavfi", "-i", "color=c=black:s=256x144:r=30:d=0.2",
            "-frames:v",    "3",        "-c:v", name,    "-f", "null",  "-"};
        auto r = co_await process::tool_output(ffmpeg, args);
        if (r.ok()) working.push_back(name);
    }
    // Returning before the store leaves the list unset, so a later call runs the trials again.
    if (!has_h264(working)) co_return app_error_message("This FFmpeg has no working H.264 encoder");
    {
        std::lock_guard lk(state.encoders_mu);
        state.encoders = working;
    }
    co_return working;
}

std::vector<std::string> proxy_encoder_args(const std::string& e) {
    if (e == "h264_nvenc") return {"-c:v", "h264_nvenc", "-preset", "p2", "-rc", "constqp", "-qp", "27"};
    if (e == "h264_qsv") return {"-c:v", "h264_qsv", "-preset", "veryfast", "-global_quality", "28"};
    if (e == "h264_amf") return {"-c:v", "h264_amf", "-quality", "speed", "-rc", "cqp", "-qp_i", "27", "-qp_p", "27"};
    if (e == "h264_mf") return {"-c:v", "h264_mf", "-b:v", "2500k"};
    // Every name not matched above ends here, "libx264" included.
    return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "26", "-tune", "fastdecode"};
}

std::string standard_frame_rate(const std::optional<probe::Fps>& fps) {
    static const std::pair<double, const char*> rates[] = {{23.976, "24000/1001"}, {24, "24"}, {25, "25"},
                                                           {29.97, "30000/1001"},  {30, "30"}, {50, "50"},
                                                           {59.94, "60000/1001"},  {60, "60"}};
    // Example: 30000/1001 is about 29.97 and gives "30000/1001". The table holds exact fractions
    // as text because a rounded 29.97 would drift from the true rate.
    double x = fps ? static_cast<double>(fps->num) / static_cast<double>(fps->den) : 30.0;
    const char* best = rates[0].second;
    double best_d = std::abs(rates[0].first - x);
    for (const auto& [v, text] : rates) {
        double d = std::abs(v - x);
        // The strict comparison keeps the earlier entry on a tie: 40 is 10 away from both 30 and
        // 50 and gives "30".
        if (d < best_d) {
            best_d = d;
            best = text;
        }
    }
    return best;
}

uint32_t proxy_size_clamp(uint32_t requested) {
    // Both limits are even, so clearing the lowest bit cannot leave the range: 721 gives 720, 100
    // gives 240 and 4000 gives 1080.
    uint32_t s = std::clamp<uint32_t>(requested, 240, 1080);
    return s & ~1u;
}

std::string proxy_filter(uint32_t size, bool hdr) {
    std::string s = std::to_string(proxy_size_clamp(size));
    // trunc(x/2)*2: a source with an odd side (405x720) must not pass its odd size to the encoder.
    std::string f = "scale=w='if(gt(iw,ih),-2,min(" + s + ",trunc(iw/2)*2))':h='if(gt(iw,ih),min(" + s +
                    ",trunc(ih/2)*2),-2)':flags=bicubic,format=yuv420p";
    // The tone-mapping chain ends in a comma, so the scale filter can follow it directly. It runs
    // first because the 8-bit conversion at the end would lose the HDR range.
    return hdr ? std::string(kHdrChain) + f : f;
}

std::vector<std::string> proxy_video_args(const PrepareRequest& req, const std::string& encoder, bool hw_decode,
                                          const fs::path& output) {
    std::vector<std::string> a;
    // FFmpeg applies this option to the next input, so it must stand before the input arguments.
    if (hw_decode) a.insert(a.end(), {"-hwaccel", "auto"});
    auto input = process::Input(req.path, req.source_formats, req.still_image).args();
    a.insert(a.end(), input.begin(), input.end());
    // The question mark makes the sound optional; without it, a source with no audio stream would
    // fail.
    a.insert(a.end(), {"-map", "0:v:0", "-map", "0:a:0?", "-vf", proxy_filter(req.proxy_size, req.hdr)});
    // A variable rate is made constant at the nearest standard rate; other sources keep their
    // timing.
    if (req.vfr) a.insert(a.end(), {"-fps_mode", "cfr", "-r", standard_frame_rate(req.fps)});
    auto out = proxy_video_output_args(encoder, output);
    a.insert(a.end(), out.begin(), out.end());
    return a;
}

std::vector<std::string> proxy_video_output_args(const std::string& encoder, const fs::path& output) {
    std::vector<std::string> a = proxy_encoder_args(encoder);
    // A keyframe at least every 15 frames, half a second at 30 frames per second, and no B-frames
    // keep seeking quick. The faststart flag puts the index at the front of the file, so playback
    // can begin before all of it is read. The output path must come last, after the options that
    // apply to it.
    a.insert(a.end(), {"-g", "15", "-bf", "0", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-ar", "48000", "-movflags",
                       "+faststart", output.string()});
    return a;
}

void proxy_progress_send(const command::Channel& channel, double value) {
    event_send(channel, event_progress("proxy", value));
}

asio::awaitable<Result<fs::path>> proxy_video_make(state::AppState& state, const fs::path& root,
                                                   const PrepareRequest& req, const state::JobHandle& handle,
                                                   const command::Channel& channel) {
    ZUV_CO_ASSIGN(auto encoders, co_await encoder_list(state));
    const std::string encoder = encoders.front();
    fs::path final_path = proxy_video_path(root, req.asset_id);
    fs::path tmp = part_path(final_path);
    ProgressFn on_progress = [channel](double v) { proxy_progress_send(channel, v); };
    // Hardware decoding gets one try, followed by a software try with the same encoder and the
    // same part file.
    std::vector<bool> attempts = req.hw_decode ? std::vector<bool>{true, false} : std::vector<bool>{false};
    for (bool hw : attempts) {
        auto args = proxy_video_args(req, encoder, hw, tmp);
        Status run = co_await ffmpeg_run_with_progress(args, req.duration_us, handle, on_progress);
        if (!run.ok()) {
            remove_quietly(tmp);
            // Only a failed hardware try is repeated. A cancelled job must end here instead of
            // starting a second FFmpeg. The second try reports its progress from the start again.
            if (hw && !run.error().is_cancelled()) continue;
            co_return std::move(run).error();
        }
        proxy_progress_send(channel, 1.0);
        ZUV_CO_TRY(move_into_place(tmp, final_path));
        co_return final_path;
    }
    co_return app_error_message("The preview copy could not be made");  // not reached: the last try returns
}

asio::awaitable<Result<fs::path>> proxy_audio_make(const fs::path& root, const std::string& asset_id,
                                                   const process::Input& source, int64_t duration_us,
                                                   const state::JobHandle& handle, const command::Channel& channel) {
    fs::path final_path = proxy_audio_path(root, asset_id);
    fs::path tmp = part_path(final_path);
    ProgressFn on_progress = [channel](double v) { proxy_progress_send(channel, v); };
    std::vector<std::string> args = source.args();
    // The -vn option drops any picture stream, such as cover art, which would otherwise be encoded
    // too.
    args.insert(args.end(), {"-vn", "-c:a", "aac", "-b:a", "192k", "-ac", "2", "-ar", "48000", tmp.string()});
    Status run = co_await ffmpeg_run_with_progress(args, duration_us, handle, on_progress);
    if (!run.ok()) {
        remove_quietly(tmp);
        co_return std::move(run).error();
    }
    // With a duration of 0 or less this is the only progress message, since no fraction can be
    // worked out during the run.
    proxy_progress_send(channel, 1.0);
    ZUV_CO_TRY(move_into_place(tmp, final_path));
    co_return final_path;
}

}  // namespace zuv::media
