/*
 * Holds the built-in list of speech downloads and answers questions about them from the disk. An
 * entry and a speech root give an install path, and the installed check, the status list and
 * removal all go through that same path rule. An engine counts by a recursive search for its
 * program, a model by a test on its single file. Nothing is cached between calls, so a status
 * answer reflects the disk at that moment. Overloads without a root work it out first and then
 * defer to the ones that take it, which lets the latter run against another folder.
 */
#include "asr/catalogue.hpp"

#include <sys/stat.h>

#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "asr/build_settings.hpp"
#include "lib/text.hpp"
#include "media/steps.hpp"
#include "platform/folders.hpp"

namespace fs = std::filesystem;

namespace zuv::asr {

namespace {

// The order here is the order asr_status reports. The text members are views, so they must point
// at storage that outlives the entries, as string literals do. For an engine the sixth value is a
// folder name, for a model a file name; model sizes are written here, engine sizes come from the
// build settings.
constexpr std::array<AsrDownload, 4> kDownloads = {{
    {"engine-cpu", "Speech engine (any processor)", "engine", ZUV_ASR_ENGINE_CPU_URL, ZUV_ASR_ENGINE_CPU_SHA256, "cpu",
     ZUV_ASR_ENGINE_CPU_SIZE},
    {"engine-gpu", "Speech engine for NVIDIA graphics cards", "engine", ZUV_ASR_ENGINE_GPU_URL,
     ZUV_ASR_ENGINE_GPU_SHA256, "gpu", ZUV_ASR_ENGINE_GPU_SIZE},
    {"model-small", "Small model (fast, English-first)", "model", ZUV_ASR_MODEL_SMALL_URL, ZUV_ASR_MODEL_SMALL_SHA256,
     "ggml-small.bin", 487601967},
    {"model-large-v3-turbo", "Large turbo model (best for Hindi and Hinglish)", "model", ZUV_ASR_MODEL_LARGE_URL,
     ZUV_ASR_MODEL_LARGE_SHA256, "ggml-large-v3-turbo-q5_0.bin", 574041195},
}};

// Changes only A to Z, whatever the locale: 'W' is 87, and 87 - 65 + 97 gives 119, 'w'. The sum is
// an int, hence the cast back.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length test comes first because the loop indexes b with a's length.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Compares the whole name, so "Whisper-CLI.EXE" matches but "whisper-cli-old" does not.
bool is_program_name(const fs::path& name) {
    const std::string n = name.string();
    return equals_ascii_nocase(n, "whisper-cli") || equals_ascii_nocase(n, "whisper-cli.exe");
}

using FolderId = std::pair<dev_t, ino_t>;

// Depth-first search that shares one visited set across the recursion. A folder is known by device
// and inode rather than by path, because stat follows links and one folder can be reached under
// several paths.
std::optional<fs::path> search(const fs::path& folder, std::set<FolderId>& visited) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (!visited.insert({st.st_dev, st.st_ino}).second) return std::nullopt;  // searched already (or a loop)

    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    // Sub-folders are set aside until the listing ends, so a program lying directly in this folder
    // wins over one in a sub-folder that was listed earlier.
    std::vector<fs::path> folders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A listing that breaks off midway is not fatal: the sub-folders gathered so far are still
        // searched.
        if (ec) break;
        const fs::path full = it->path();
        std::error_code sec;
        if (fs::is_directory(fs::status(full, sec)) && !sec) {
            folders.push_back(full);
            continue;
        }
        // A file, a link to a file, or an entry whose metadata cannot be read: the name decides.
        if (is_program_name(full.filename())) return full;
    }
    for (const auto& sub : folders)
        if (auto found = search(sub, visited)) return found;
    return std::nullopt;
}

}  // namespace

std::span<const AsrDownload> asr_downloads_built_in() { return kDownloads; }

// Weak: a test program may link its own catalogue in place of the built-in one; the program itself never
// does, and nothing read at run time can change it.
__attribute__((weak)) std::span<const AsrDownload> asr_downloads() { return kDownloads; }

// Returns a copy of the entry; its views still point at the catalogue's text. The match is
// case-sensitive.
Result<AsrDownload> asr_lookup(std::string_view id) {
    for (const auto& d : asr_downloads())
        if (d.id == id) return d;
    return app_error_message("Unknown download: " + quoted_value(id));
}

Result<fs::path> asr_root() {
    ZUV_ASSIGN(fs::path data, platform::data_dir());
    return data / "asr";
}

// Joins names without touching the disk. With root /d/asr, engine-cpu gives /d/asr/engines/cpu and
// model-small gives /d/asr/models/ggml-small.bin. The file member must be relative, since joining
// an absolute path would discard the root.
fs::path asr_install_path(const fs::path& root, const AsrDownload& entry) {
    return root / (entry.kind == "engine" ? "engines" : "models") / fs::path(std::string(entry.file));
}

Result<fs::path> asr_install_path(const AsrDownload& entry) {
    ZUV_ASSIGN(fs::path root, asr_root());
    return asr_install_path(root, entry);
}

bool model_file_qualifies(const fs::path& p) { return media::output_ready(p); }

// An engine folder without the program inside counts as not installed. That check walks the folder
// tree on each call.
bool asr_installed(const fs::path& root, const AsrDownload& entry) {
    const fs::path p = asr_install_path(root, entry);
    if (entry.kind == "engine") return whisper_cli_find(p).has_value();
    return model_file_qualifies(p);
}

std::optional<fs::path> whisper_cli_find(const fs::path& folder) {
    std::set<FolderId> visited;
    return search(folder, visited);
}

nlohmann::ordered_json to_json(const AsrCatalogItem& item) {
    nlohmann::ordered_json j;
    j["id"] = item.id;
    j["label"] = item.label;
    j["kind"] = item.kind;
    j["sizeBytes"] = item.size_bytes;
    j["installed"] = item.installed;
    j["downloadable"] = item.downloadable;
    // An unknown path is written as null, so the key is present either way.
    j["installPath"] = item.install_path ? nlohmann::ordered_json(*item.install_path) : nlohmann::ordered_json();
    return j;
}

nlohmann::ordered_json to_json(const std::vector<AsrCatalogItem>& items) {
    // Starts as an explicit array so that an empty list becomes [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& i : items) out.push_back(to_json(i));
    return out;
}

std::vector<AsrCatalogItem> asr_status(const std::optional<fs::path>& root) {
    std::vector<AsrCatalogItem> out;
    for (const auto& d : asr_downloads()) {
        AsrCatalogItem item;
        item.id = d.id;
        item.label = d.label;
        item.kind = d.kind;
        item.size_bytes = d.size;
        // Testing root first keeps it from being dereferenced when it is empty.
        item.installed = root && asr_installed(*root, d);
        // The same rule as asr_install's refusal: an address and a digest, or nothing to download.
        item.downloadable = !d.url.empty() && !d.sha256.empty();
        if (root) item.install_path = asr_install_path(*root, d).string();
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<AsrCatalogItem> asr_status() {
    Result<fs::path> root = asr_root();
    return asr_status(root.ok() ? std::optional<fs::path>(*root) : std::nullopt);
}

Status asr_remove(const fs::path& root, std::string_view id) {
    // The id is resolved before the disk is touched, so an unknown one deletes nothing.
    ZUV_ASSIGN(AsrDownload entry, asr_lookup(id));
    const fs::path p = asr_install_path(root, entry);
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec) return {};  // nothing there (or nothing that can be read): nothing to do
    // remove_all does not follow a link at the install path: the link goes, never what it points to.
    if (fs::is_directory(st))
        fs::remove_all(p, ec);
    else
        fs::remove(p, ec);
    // Covers both branches. A path that vanished after the status call is no error to either
    // removal function.
    if (ec) return AppError::io(ec);
    return {};
}

Status asr_remove(std::string_view id) {
    // Looking the id up before the root means an unknown id is reported even when the data folder
    // is unknown too.
    ZUV_ASSIGN(AsrDownload entry, asr_lookup(id));
    ZUV_ASSIGN(fs::path root, asr_root());
    return asr_remove(root, entry.id);
}

}  // namespace zuv::asr
