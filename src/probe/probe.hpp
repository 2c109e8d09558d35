// Reading ffprobe's JSON report into the media record the interface and the preparation use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace zuv::probe {

// A frame rate as ffprobe gives it (not reduced); both parts non-zero.
struct Fps {
    uint32_t num = 0;
    uint32_t den = 0;
    bool operator==(const Fps&) const = default;
};

struct MediaInfo {
    std::string kind;         // "video", "audio" or "image"
    int64_t duration_us = 0;  // 0 for images and when the report has none
    uint32_t width = 0;       // display size, after the rotation swap
    uint32_t height = 0;
    std::optional<Fps> fps;  // video only
    bool vfr = false;        // video only
    int32_t rotation = 0;    // 0..359
    bool hdr = false;        // PQ or HLG transfer
    bool has_audio = false;
    std::optional<std::string> video_codec;
    std::optional<std::string> audio_codec;
    std::optional<std::string> pix_fmt;
    uint64_t size_bytes = 0;
    // ffprobe's format name, the reader that later runs may read the file with (process::Input); not part
    // of the reply.
    std::string format;
};

// {num, den}
nlohmann::ordered_json to_json(const Fps& fps);
// The keys in their fixed order; absent values are null.
nlohmann::ordered_json to_json(const MediaInfo& info);

// How a rate may be written: "N/D" only (ffprobe's reports), or also a bare "N" for N/1 (FFmpeg's "-r").
enum class RateForm { Fraction, FractionOrWhole };

// "N/D" with both parts unsigned 32-bit, non-zero, digits only (an optional leading "+"); with
// RateForm::FractionOrWhole a bare "N" of the same form too, read as N/1.
std::optional<Fps> frame_rate_parse(std::optional<std::string_view> text, RateForm form = RateForm::Fraction);

// One ffprobe report and the file's size. A report of a refused reader (process::format_refused) fails with
// "That file type isn't supported: NAME".
Result<MediaInfo> probe_parse(std::string_view report, uint64_t size_bytes);

// The ffprobe arguments for one file, read only by the readers `formats` lists (process::input_formats).
std::vector<std::string> probe_args(const std::filesystem::path& path, std::string_view formats);

}  // namespace zuv::probe
