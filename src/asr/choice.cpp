/*
 * Picks the model file and the engine program to use from what is on disk. For a model, the
 * requested entry is tried first, then the catalogue's models in order, then a scan of the models
 * folder for other ggml files; if all that fails, the error text describes what the folder holds.
 * For an engine, the graphics build is tried before the processor build when asked for. Paths and
 * installed rules come from the catalogue code, so both agree on what counts as present.
 */
#include "asr/choice.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "lib/text.hpp"

namespace fs = std::filesystem;

namespace zuv::asr {

namespace {

std::string ascii_lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The length test must come first: with a shorter s the subtraction would wrap round and substr
// would throw.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The size a listing shows for an entry: a regular file's length (links followed), 0 for a folder or
// anything else.
uint64_t listed_size(const fs::directory_entry& e) {
    std::error_code ec;
    auto st = fs::status(e.path(), ec);
    if (ec || !fs::is_regular_file(st)) return 0;
    auto n = fs::file_size(e.path(), ec);
    return ec ? 0 : n;
}

}  // namespace

// Returns the largest qualifying file, or nothing when the folder cannot be listed or has no
// match. Sub-folders are not entered.
std::optional<fs::path> asr_model_scan(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    struct Candidate {
        fs::path path;
        uint64_t size;
    };
    std::vector<Candidate> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = ascii_lowered(path_text(it->path().filename()));
        // Asking rfind to start at position 0 tests the prefix alone. The name is already lowered,
        // so "GGML-Base.BIN" passes.
        if (name.size() < 5 || name.rfind("ggml-", 0) != 0 || !ends_with(name, ".bin")) continue;
        if (ends_with(name, ".part.bin")) continue;  // an unverified download, never a model
        std::error_code sec;
        // sec is read after the status call has filled it, as || evaluates its left side first.
        if (!fs::is_regular_file(fs::status(it->path(), sec)) || sec) continue;
        uint64_t size = listed_size(*it);
        if (size == 0) continue;
        found.push_back({it->path(), size});
    }
    // Largest first: 574041195 bytes goes ahead of 487601967. The stable sort keeps files of equal
    // size in listing order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.size > b.size; });
    if (found.empty()) return std::nullopt;
    return found.front().path;
}

// Builds the end of the sentence that asr_model_find puts after the folder's path, for example "it
// only has notes.txt (12 bytes), old (0 bytes)", where old is a folder.
std::string models_folder_detail(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return "that folder doesn't exist yet";
        return "that folder can't be read (" + ec.message() + ")";
    }
    std::string listed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!listed.empty()) listed += ", ";
        listed += path_text(it->path().filename()) + " (" + std::to_string(listed_size(*it)) + " bytes)";
    }
    if (listed.empty()) return "it's empty";
    return "it only has " + listed;
}

Result<ModelChoice> asr_model_find(const fs::path& root, const AsrDownload& requested, const fs::path& models_dir) {
    // The requested entry goes first whatever its kind. A model then appears again from the
    // catalogue, which costs just a second look at the same file.
    std::vector<AsrDownload> candidates{requested};
    for (const auto& d : asr_downloads())
        if (d.kind == "model") candidates.push_back(d);
    for (const auto& c : candidates) {
        fs::path file = asr_install_path(root, c);
        if (!model_file_qualifies(file)) continue;
        std::string name(c.id);
        // Drops the six characters of "model-", so "model-small" is reported as "small".
        if (name.rfind("model-", 0) == 0) name.erase(0, 6);
        return ModelChoice{name, file};
    }
    // A scanned file has no catalogue id, so its full path serves as the name.
    if (auto scanned = asr_model_scan(models_dir)) return ModelChoice{path_text(*scanned), *scanned};
    return app_error_message(
        "No speech model found. Click Transcribe to download one, or get it in Preferences → AI. (Zuv looked in " +
        path_text(models_dir) + ": " + models_folder_detail(models_dir) + ".)");
}

// Asking for the graphics build is a preference: the processor build is still accepted when the
// other is not found. The id returned tells the caller which one it got.
Result<EngineChoice> asr_engine_find(const fs::path& root, bool gpu) {
    std::vector<std::string_view> ids;
    if (gpu) ids.push_back("engine-gpu");
    ids.push_back("engine-cpu");
    for (auto id : ids) {
        Result<AsrDownload> entry = asr_lookup(id);
        if (!entry.ok()) continue;
        if (auto program = whisper_cli_find(asr_install_path(root, *entry)))
            return EngineChoice{std::string(id), *program};
    }
    return app_error_message("Download the speech engine first (Preferences → AI).");
}

}  // namespace zuv::asr
