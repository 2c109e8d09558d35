// The preview proxy: an H.264/AAC MP4 the web view always plays, or an AAC file for audio it cannot play.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "command/call.hpp"
#include "lib/result.hpp"
#include "media/pipeline.hpp"
#include "media/progress.hpp"
#include "probe/probe.hpp"
#include "state/state.hpp"

namespace zuv::media {

std::filesystem::path proxy_video_path(const std::filesystem::path& root, const std::string& asset_id);
std::filesystem::path proxy_audio_path(const std::filesystem::path& root, const std::string& asset_id);

// The encoders tested, in order.
const std::vector<std::string>& encoder_candidates();
// The working encoders of this FFmpeg, detected once per run (the first successful detection is kept in
// AppState::encoders; one detection at a time, the others wait for it). Fails with "This FFmpeg has no
// working H.264 encoder" when none of the H.264 ones works; nothing is kept then.
boost::asio::awaitable<Result<std::vector<std::string>>> encoder_list(state::AppState& state);

std::vector<std::string> proxy_encoder_args(const std::string& encoder);
// The nearest standard rate to fps (30 without one), as FFmpeg's rate text; ties keep the lower rate.
std::string standard_frame_rate(const std::optional<probe::Fps>& fps);
// The proxy's target size: clamped to 240..1080 and rounded down to even.
uint32_t proxy_size_clamp(uint32_t requested);
// [HDR tone-mapping chain,] scale to the target with both sides even, never enlarging; 8-bit 4:2:0.
std::string proxy_filter(uint32_t size, bool hdr);
inline constexpr const char* kHdrChain =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,";

// The arguments of one proxy attempt (after the fixed progress options).
std::vector<std::string> proxy_video_args(const PrepareRequest& req, const std::string& encoder, bool hw_decode,
                                          const std::filesystem::path& output);
// The proxy's output options after its maps and filter: encoder, picture group, sound and the file.
std::vector<std::string> proxy_video_output_args(const std::string& encoder, const std::filesystem::path& output);

// Sends {"type": "progress", "stage": "proxy", "progress": value}.
void proxy_progress_send(const command::Channel& channel, double value);

boost::asio::awaitable<Result<std::filesystem::path>> proxy_video_make(state::AppState& state,
                                                                       const std::filesystem::path& root,
                                                                       const PrepareRequest& req,
                                                                       const state::JobHandle& handle,
                                                                       const command::Channel& channel);
boost::asio::awaitable<Result<std::filesystem::path>> proxy_audio_make(
    const std::filesystem::path& root, const std::string& asset_id, const process::Input& source, int64_t duration_us,
    const state::JobHandle& handle, const command::Channel& channel);

}  // namespace zuv::media
