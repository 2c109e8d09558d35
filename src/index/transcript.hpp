// The transcript store: an asset's recognised words grouped into sentences, kept in the index with one
// full-text row per sentence, and read back with the asset's silences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace zuv::index {

// One recognised word as speech recognition hands it over, in time order. `text` keeps the leading blank
// that separates it from the previous word, so word texts joined with nothing between them read as
// running text.
struct SpeechWord {
    std::string text;
    int64_t start = 0;  // µs from the start of the media
    int64_t end = 0;    // µs
    double prob = 0;    // 0..1
};

struct TranscriptWord {
    int64_t i = 0;
    std::string text;
    int64_t start_us = 0;
    int64_t end_us = 0;
    double prob = 0;
    int64_t sentence = 0;
};

struct TranscriptSentence {
    int64_t i = 0;
    int64_t start_us = 0;
    int64_t end_us = 0;
    int64_t first_word = 0;
    int64_t last_word = 0;
    std::string text;
};

struct Transcript {
    std::string asset_id;
    std::string language;
    std::vector<TranscriptWord> words;
    std::vector<TranscriptSentence> sentences;
    std::vector<std::pair<int64_t, int64_t>> silences;  // [start, end] µs, by start
};

// A sentence's first and last word positions, both inclusive.
struct SentenceRange {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const SentenceRange&) const = default;
};

inline constexpr std::size_t kSentenceMaxWords = 40;
inline constexpr int64_t kSentenceGapUs = 800'000;

// Groups the words into sentences: a sentence ends after the last word, after a word whose text (trailing
// white space removed) ends in ".", "?", "!" or "।", before a pause of at least 0.8 s, or at 40 words.
std::vector<SentenceRange> sentence_ranges(std::span<const SpeechWord> words);
// The words' texts joined with nothing between them, trimmed of white space at both ends.
std::string sentence_text(std::span<const SpeechWord> words);

// The probability as stored: clamped to 0..1, a value that is not finite stored as 0.
double word_prob_stored(double prob);

// Replaces the asset's words, sentences, full-text rows and transcript row in one transaction and answers
// the number of sentences. On failure nothing of the asset's transcript has changed. The caller holds the
// open project's lock for the whole call.
Result<uint64_t> transcript_save(SQLite::Database& db, const std::string& asset_id, const std::string& language,
                                 const std::string& engine, const std::string& model,
                                 const std::vector<SpeechWord>& words);

// The asset's transcript with its silences; nothing when the asset has no transcript. A stored value of the
// wrong type fails the whole load.
Result<std::optional<Transcript>> transcript_load(SQLite::Database& db, const std::string& asset_id);

// JSON with the keys in their fixed order: {assetId, language, words, sentences, silences},
// {i, text, startUs, endUs, prob, sentence}, {i, startUs, endUs, firstWord, lastWord, text}.
nlohmann::ordered_json transcript_word_serialize(const TranscriptWord& w);
nlohmann::ordered_json transcript_sentence_serialize(const TranscriptSentence& s);
nlohmann::ordered_json transcript_serialize(const Transcript& t);
// The reply of transcript_get: the transcript, or null.
nlohmann::ordered_json transcript_json(const std::optional<Transcript>& t);

}  // namespace zuv::index
