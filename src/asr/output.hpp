// What the speech engine reports: progress lines on its standard error, and the JSON document it writes
// when it has finished, turned into the words a transcript is built from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/transcript.hpp"
#include "lib/result.hpp"

namespace zuv::asr {

// The text after the first "progress =" up to the next one (or the line's end), trimmed, trailing "%"
// removed, read as a decimal number ([+-] digits [. digits] [e [+-] digits]; "nan", "inf" and hexadecimal
// are no number), divided by 100 and clamped to 0..1. Nothing for any other line.
std::optional<double> whisper_progress_parse(std::string_view line);

struct WhisperOutput {
    std::string language;  // the engine's, or "auto" when it names none
    std::vector<index::SpeechWord> words;
};

// Reads the engine's document strictly (see lib/json_reader.hpp) and builds one word per segment that holds
// a letter or a digit; a segment of punctuation only is appended to the word before it. Segments that are
// empty or wholly in brackets or parentheses are skipped. Times are the offsets in ms × 1000, saturated at
// the ends of the 64-bit range. Failure: the Json kind ("bad JSON: " and where).
Result<WhisperOutput> whisper_output_parse(std::string_view text);

}  // namespace zuv::asr
