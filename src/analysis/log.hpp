// Reading FFmpeg's filter log: lines, keys and their values, numbers and times.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/time.hpp"

namespace zuv::analysis {

// Seconds to microseconds (lib/time.hpp).
using zuv::seconds_to_us;

// The lines of a log: split at "\n", a "\r" before it dropped; a last line without "\n" counts too.
std::vector<std::string_view> log_lines(std::string_view log);

// Trims white space (in the Unicode sense, UTF-8) from both ends.
std::string_view trim(std::string_view text);

// The whole text as a decimal floating-point number (an optional sign, "inf" and "nan" allowed).
std::optional<double> parse_double(std::string_view text);

// What follows the key's first occurrence in the line, up to its second occurrence if there is one;
// none when the line does not hold the key.
std::optional<std::string_view> key_value(std::string_view line, std::string_view key);

// The first run of non-white-space characters after the key's first occurrence; none without key or run.
std::optional<std::string_view> key_token(std::string_view line, std::string_view key);

}  // namespace zuv::analysis

#include <filesystem>
#include <string>

#include "lib/text.hpp"

namespace zuv::analysis {

using zuv::path_text;

}  // namespace zuv::analysis
