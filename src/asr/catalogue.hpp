// The speech catalogue: the four components that can be downloaded (two engine builds, two models), where
// each one is installed under the speech root, whether it is installed, and the search for the engine's
// `whisper-cli` program. The file system is the only state: every call looks again.
//
// Layout under the speech root ($XDG_DATA_HOME/com.talvor.zuv/asr):
//   engines/cpu, engines/gpu   an unpacked engine archive, `whisper-cli` somewhere inside
//   models/ggml-*.bin          one file per model
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace zuv::asr {

// One catalogue entry, fixed at build time (the addresses, digests and engine sizes are build settings).
struct AsrDownload {
    std::string_view id;
    std::string_view label;
    std::string_view kind;  // "engine" or "model"
    std::string_view url;
    std::string_view sha256;  // 64 lower-case hexadecimal digits; empty when the build configured none
    std::string_view file;    // the engine's folder name or the model's file name
    uint64_t size = 0;        // bytes of the download
};

// The catalogue in its fixed order: engine-cpu, engine-gpu, model-small, model-large-v3-turbo.
std::span<const AsrDownload> asr_downloads();
// The entries as this build was configured; asr_downloads answers them unless a test program links a
// catalogue of its own.
std::span<const AsrDownload> asr_downloads_built_in();

// The entry whose id is exactly `id`; otherwise the Message "Unknown download: {id}".
Result<AsrDownload> asr_lookup(std::string_view id);

// "<application data folder>/asr"; only computed. Fails (Shell kind) when the data folder is unknown.
Result<std::filesystem::path> asr_root();

// "<root>/engines/<file>" for an engine, "<root>/models/<file>" for any other kind.
std::filesystem::path asr_install_path(const std::filesystem::path& root, const AsrDownload& entry);
Result<std::filesystem::path> asr_install_path(const AsrDownload& entry);

// A model file counts when, links followed, it is a regular file of at least one byte.
bool model_file_qualifies(const std::filesystem::path& p);

// An engine counts when whisper_cli_find finds its program; a model by model_file_qualifies.
bool asr_installed(const std::filesystem::path& root, const AsrDownload& entry);

// The first file named "whisper-cli" or "whisper-cli.exe" (ASCII case ignored) in the folder tree: the
// files of a folder before anything in its sub-folders, sub-folders in listing order, links followed. A
// folder reached a second time (a link loop, or two links to one folder) is not searched again. Nothing
// when the folder cannot be listed or holds no such file.
std::optional<std::filesystem::path> whisper_cli_find(const std::filesystem::path& folder);

// One element of asr_status's answer.
struct AsrCatalogItem {
    std::string id;
    std::string label;
    std::string kind;
    uint64_t size_bytes = 0;
    bool installed = false;
    // Whether this build has an address (and digest) to download it from; without one the user places it by
    // hand at `install_path`, which the interface says before anyone asks for a download.
    bool downloadable = false;
    std::optional<std::string> install_path;  // none when the data folder is unknown
};
// {id, label, kind, sizeBytes, installed, downloadable, installPath} in that order.
nlohmann::ordered_json to_json(const AsrCatalogItem& item);
nlohmann::ordered_json to_json(const std::vector<AsrCatalogItem>& items);

// The catalogue with installed flags; an unknown data folder reads as nothing installed. Never fails.
std::vector<AsrCatalogItem> asr_status();
std::vector<AsrCatalogItem> asr_status(const std::optional<std::filesystem::path>& root);

// Deletes whatever lies at the entry's install path: a folder with its contents, or a file (a link is
// removed itself, never what it points to). Nothing there: nothing done. Leftovers of an install beside it
// stay.
Status asr_remove(std::string_view id);
Status asr_remove(const std::filesystem::path& root, std::string_view id);

}  // namespace zuv::asr
