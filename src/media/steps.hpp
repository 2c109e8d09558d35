// The media steps of a preparation besides the proxy: poster, sprite sheet, waveform peaks, speech track.
// Each writes its file's ".part." sibling and renames it into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/result.hpp"
#include "process/input.hpp"
#include "state/state.hpp"

namespace zuv::media {

std::filesystem::path poster_path(const std::filesystem::path& root, const std::string& asset_id);
std::filesystem::path sprite_path(const std::filesystem::path& root, const std::string& asset_id);
std::filesystem::path peaks_path(const std::filesystem::path& root, const std::string& asset_id);
std::filesystem::path speech_path(const std::filesystem::path& root, const std::string& asset_id);

// The readers of the files the preparation makes and reads again (process::Input): FFmpeg's names for the
// MP4 and M4A proxies and the WAV speech track. A file put in their place that is something else (a
// playlist in a copied project) is refused, not read.
inline constexpr const char* kProxyFormat = "mov";
inline constexpr const char* kSpeechFormat = "wav";

// The path names a file (links followed) of at least one byte.
bool output_ready(const std::filesystem::path& path);

// The poster's seek: a tenth of the duration, at most one second, with three decimals ("0.250").
std::string poster_seek_text(int64_t duration_us);
// Removes a file if it is there; a failure is left unsaid (the file is a leftover, not the result).
void remove_quietly(const std::filesystem::path& p);

// A poster frame of the asset's own file, 320 pixels wide. Very short media that leave no frame at the
// seek time are tried once more from the start.
boost::asio::awaitable<Result<std::filesystem::path>> poster_make(const std::filesystem::path& root,
                                                                  const std::string& asset_id, int64_t duration_us,
                                                                  const process::Input& source);

struct SpriteLayout {
    uint32_t interval_ms = 1000;
    uint32_t count = 1;
    uint32_t cols = 1;
    uint32_t rows = 1;
    uint32_t cell_w = 128;
    uint32_t cell_h = 72;
};

SpriteLayout sprite_layout(int64_t duration_us, uint32_t width, uint32_t height);
// fps=1000/interval,scale=…,pad=…,tile=COLSxROWS; `pass_at_end` adds the fps filter's eof_action=pass.
std::string sprite_filter(const SpriteLayout& layout, bool pass_at_end);

boost::asio::awaitable<Result<std::filesystem::path>> sprite_make(const std::filesystem::path& root,
                                                                  const std::string& asset_id,
                                                                  const SpriteLayout& layout,
                                                                  const process::Input& media);

// Decoded mono 8 kHz samples → one level byte per 80 samples (10 ms), on a square-root scale.
class PeaksReduce {
public:
    void push(int16_t sample);
    // Closes a partly filled last group.
    void finish();
    const std::vector<uint8_t>& levels() const { return levels_; }

    static uint8_t level(uint32_t peak);

private:
    std::vector<uint8_t> levels_;
    uint32_t peak_ = 0;
    uint32_t count_ = 0;
};

// Cancellable while the audio decodes ("Cancelled"); the file is written only after a successful decode.
boost::asio::awaitable<Result<std::filesystem::path>> peaks_make(const std::filesystem::path& root,
                                                                 const std::string& asset_id,
                                                                 const process::Input& media,
                                                                 const state::JobHandle& handle);

// The levels written to the peaks file through its ".part." sibling.
Status peaks_write(const std::filesystem::path& final_path, const std::vector<uint8_t>& levels);

// The 16 kHz mono 16-bit PCM WAV. Cancellable; no temporary file is left after a failure.
boost::asio::awaitable<Result<std::filesystem::path>> speech_make(const std::filesystem::path& root,
                                                                  const std::string& asset_id,
                                                                  const process::Input& media, int64_t duration_us,
                                                                  const state::JobHandle& handle);

// Moves `from` onto `to`, replacing it; an Io error on failure.
Status move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zuv::media
