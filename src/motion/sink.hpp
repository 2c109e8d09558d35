// The motion render sink: frames streamed from the interface become a ProRes 4444 clip with alpha in the
// project's "generated" folder; and the two reads beside it, whether a clip exists and a project image's
// bytes.
//
// A render is one FFmpeg reading raw RGBA on its standard input. Its standard error is read all the time
// into the last 40 lines (so FFmpeg never stops on a full pipe), frames are written whole on the blocking
// pool one at a time per render, and the job map's lock is held only to find, insert or remove: a cancel
// kills FFmpeg first, which ends a write blocked on it, and never waits behind that write. A frame may carry
// its index ("x-frame"), so a page can upload a few frames at once on several connections: each is written
// in its turn, whatever order they arrive in. A frame may also be only the rectangle its layers cover
// ("x-rect"), the rest transparent: the sink writes the whole frame with that rectangle in it, so a page
// uploads a title's band and not 8 MB of nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "command/call.hpp"
#include "lib/result.hpp"

namespace zuv::state {
struct AppState;
struct MotionJobs;
}  // namespace zuv::state

namespace zuv::motion {

inline constexpr const char* kBadSize = "Bad motion graphic size";
inline constexpr const char* kBadFps = "Bad frame rate";
inline constexpr const char* kBadName = "Bad motion graphic name";
inline constexpr const char* kNotRaw = "A frame must be sent as raw bytes";
inline constexpr const char* kMissingJob = "Missing job id";
inline constexpr const char* kNotRunning = "That render isn't running";
inline constexpr const char* kWrongSize = "A frame has the wrong size";
inline constexpr const char* kFinished = "The render is already finished";
inline constexpr const char* kStoppedTaking = "FFmpeg stopped taking frames: ";
inline constexpr const char* kRenderFailed = "Rendering the motion graphic failed: ";
inline constexpr const char* kNotInProject = "That file isn't part of this project";
inline constexpr const char* kImageTooBig = "That image is too big for a motion graphic";
inline constexpr const char* kLinkedOut = "The project's generated folder leads out of the project";
inline constexpr const char* kNoFrames = "The motion graphic has no frames";
inline constexpr const char* kBadIndex = "Bad frame index";
inline constexpr const char* kOutOfOrder = "A frame came out of order";
inline constexpr const char* kBadRect = "Bad frame rectangle";
// How far past the next frame to write an indexed frame may be: it waits for the frames before it.
inline constexpr uint64_t kFramesAhead = 4;
inline constexpr uint64_t kImageLimit = 60ull << 20;  // 62,914,560 bytes
inline constexpr uint32_t kMinSide = 2;
inline constexpr uint32_t kMaxSide = 8192;

// The part of a frame that a page sends when all else is transparent: from x, y (pixels from the top left),
// w × h pixels, not empty.
struct FrameRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
};

struct StartRequest {
    std::string job_id;
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string fps;
};

// <project>/generated, made with its parents; refused (kLinkedOut) when it is a link, or lies under one, that
// leads out of the project's folder, so no clip is ever written outside the project.
Result<std::filesystem::path> generated_dir(state::AppState& state);
// The name unchanged when it is 1 to 80 ASCII letters, digits, '-' and '_'; else kBadName.
Result<std::string> motion_name_check(const std::string& name);

// Checks (size, frame rate, project, name, FFmpeg), starts FFmpeg and registers the render under the job
// id; a render already under that id is ended and its temporary file removed.
boost::asio::awaitable<Status> motion_render_start(state::AppState& state, state::MotionJobs& jobs,
                                                   const StartRequest& req);

// The job id of a frame: the call must be raw (kNotRaw) and carry "x-job" of visible ASCII and tabs
// (kMissingJob).
Result<std::string> frame_job_id(bool raw, const std::string* header);
// The frame's index from "x-frame": none without the header, else decimal digits (kBadIndex).
Result<std::optional<uint64_t>> frame_index(const std::string* header);
// The frame's rectangle from "x-rect": none without the header, else "x,y,w,h" in decimal digits with w and
// h at least 1 (kBadRect).
Result<std::optional<FrameRect>> frame_rect(const std::string* header);
// Writes one frame of `length` bytes (`body` holds them, or is empty when the transport dropped a body
// past the render's frame size). A frame without an index is written next; one with an index waits until
// the frames before it are written, and is refused (kOutOfOrder) when it was written already or lies
// kFramesAhead or more past the next one. A write that failed, or a numbered frame refused for its size or
// rectangle, fails the frames waiting behind it too. With a rectangle, the body is that rectangle's rows
// (w × h × 4 bytes, else kWrongSize), which must lie inside the frame (kBadRect), and the frame written is
// transparent around it.
boost::asio::awaitable<Status> motion_render_frame(state::MotionJobs& jobs, const std::string& job_id,
                                                   const command::Bytes& body, uint64_t length,
                                                   std::optional<uint64_t> index = std::nullopt,
                                                   std::optional<FrameRect> rect = std::nullopt);
// A frame refused for a malformed "x-frame" or "x-rect" header (`why`), before its body is looked at. It is
// never written, so the numbered frames after it would wait for it for good: they fail with its words, as
// after a frame refused for its size. `index` is the frame's when it could be read; a frame whose index
// could not be read may be any frame still to come, so every frame waiting fails. Answers `why`, whether or
// not the render is running.
Status motion_render_refused(state::MotionJobs& jobs, const std::string& job_id, std::optional<uint64_t> index,
                             bool index_read, const std::string& why);
// The frame size a running render takes (the transport's body limit for motion_render_frame).
std::optional<uint64_t> motion_frame_limit(state::MotionJobs& jobs, const std::map<std::string, std::string>& headers);

// Ends the input, waits for FFmpeg and moves the clip into place; answers its path. A render that took no
// frame fails (kNoFrames) and leaves no file.
boost::asio::awaitable<Result<std::filesystem::path>> motion_render_finish(state::MotionJobs& jobs,
                                                                           const std::string& job_id);
// Kills FFmpeg and removes the temporary file; an unknown id is no error.
boost::asio::awaitable<void> motion_render_cancel(state::MotionJobs& jobs, const std::string& job_id);

// The clip's path when "<project>/generated/<name>.mov" is a regular file of at least one byte.
Result<std::optional<std::filesystem::path>> motion_render_exists(state::AppState& state, const std::string& name);
// A file of the project (inside its folder, or one of its known media files) of at most 60 MiB.
Result<command::Bytes> motion_image(state::AppState& state, const std::string& path);

}  // namespace zuv::motion
