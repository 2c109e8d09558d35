// Choosing the installed speech model and engine a transcription runs with. Reads the file system afresh on
// every call; writes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "asr/catalogue.hpp"
#include "lib/result.hpp"

namespace zuv::asr {

struct ModelChoice {
    // What the transcript records: the catalogue id without "model-", or the scanned file's full path.
    std::string name;
    std::filesystem::path file;
};

struct EngineChoice {
    std::string id;  // "engine-gpu" or "engine-cpu"
    std::filesystem::path program;
};

// The requested entry, then the catalogue's models in order, the first whose install file qualifies; then
// asr_model_scan of the models folder. Otherwise the Message "No speech model found. ... (Zuv looked in
// {folder}: {detail}.)".
Result<ModelChoice> asr_model_find(const std::filesystem::path& root, const AsrDownload& requested,
                                   const std::filesystem::path& models_dir);

// The largest "ggml-*.bin" regular file of the folder's own listing (name compared in ASCII lower case; the
// first listed among equal sizes). Skipped: leftovers of an unverified download ("….part.bin"), folders,
// empty files. Nothing when none qualifies or the folder cannot be listed.
std::optional<std::filesystem::path> asr_model_scan(const std::filesystem::path& folder);

// The {detail} of the no-model message for that folder.
std::string models_folder_detail(const std::filesystem::path& folder);

// "engine-gpu" (only when gpu), then "engine-cpu": the first whose folder holds `whisper-cli`. Otherwise
// the Message "Download the speech engine first (Preferences → AI)."
Result<EngineChoice> asr_engine_find(const std::filesystem::path& root, bool gpu);

}  // namespace zuv::asr
