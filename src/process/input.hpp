// How FFmpeg is told which file to read and which file to write, so that a path means that one file.
//
// A user's media file is read only through the file protocol and only by the one reader (demuxer) its probe
// found: FFmpeg's playlist, manifest and list readers (hls, dash, concat, imf, ...) open whatever other files
// or addresses the file names, so a playlist picked as a video would read a file outside the project. The
// probe runs with every reader of the tool but those allowed; each later run with the reader the probe
// found, so a file changed meanwhile is refused rather than read by another reader.
#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/result.hpp"

namespace zuv::process {

// Whether a reader's name (ffprobe's format name; "mov,mp4,m4a" names one reader by several) is one that
// opens other files or addresses than its input: hls, dash, concat, imf, sdp, rtp, rtsp, sap, lavfi,
// webm_dash_manifest, vobsub (the pictures of its index file are another file).
bool format_refused(std::string_view format_name);
// "That file type isn't supported: NAME"
AppError format_refusal(std::string_view name);
// The reader a run refused for not being allowed, from FFmpeg's log line "[hls @ 0x…] Format not on
// whitelist '…'".
std::optional<std::string> format_refused_in(std::string_view log);

// The readers of a tool's "-demuxers" listing that may read a user's file, by their first names, joined by
// ",": every one but the refused.
std::string formats_allowed(std::string_view demuxers_listing);
// formats_allowed of the tool's own listing, read once per tool path.
boost::asio::awaitable<Result<std::string>> input_formats(const std::filesystem::path& tool);

// The options before a user's "-i": only the file protocol, only the given readers (a "," list).
std::vector<std::string> input_limits(std::string_view formats);

// A user's media file (or one made from it) as FFmpeg reads it. `formats` is the reader its probe found
// (MediaInfo::format). A still image goes to FFmpeg's image reader as that one file: left to itself, the
// reader takes a "%" in the path ("Edit 100%done/…", "still%d.png") as a frame-number pattern and opens
// other files, or none. Other readers never expand the name.
struct Input {
    std::filesystem::path path;
    std::string formats;
    bool still_image = false;

    template <class P>
    requires std::constructible_from<std::filesystem::path, P> Input(P&& p, std::string formats, bool still = false)
            : path(std::forward<P>(p)), formats(still ? "image2" : std::move(formats)), still_image(still) {}
    // input_limits(formats), ["-f", "image2", "-pattern_type", "none",] "-i", path
    std::vector<std::string> args() const;
};

// Before a single-picture output: write exactly the named file, whatever "%" it holds.
inline const std::vector<std::string> kOnePictureOutput{"-update", "1"};

// The path contains a "%": only then can FFmpeg read it as a pattern.
bool pattern_like(const std::filesystem::path& path);

}  // namespace zuv::process
