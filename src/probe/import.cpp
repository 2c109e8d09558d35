#include "probe/import.hpp"

#include "command/co.hpp"
#include "command/host.hpp"
#include "process/input.hpp"
#include "process/tools.hpp"
#include "state/state.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace zuv::probe {

nlohmann::ordered_json to_json(const ImportItem& item) {
    nlohmann::ordered_json j;
    j["path"] = item.path;
    j["name"] = item.name;
    j["probe"] = item.probe ? to_json(*item.probe) : nlohmann::ordered_json(nullptr);
    j["error"] = item.error ? nlohmann::ordered_json(*item.error) : nlohmann::ordered_json(nullptr);
    return j;
}

std::string path_name(const std::string& path) {
    // Trailing separators and "." components do not count as a last component.
    std::vector<std::string> parts;
    for (const auto& c : fs::path(path)) {
        std::string s = c.string();
        if (s.empty() || s == "." || s == "/") continue;
        parts.push_back(s);
    }
    if (parts.empty() || parts.back() == "..") return process::utf8_lossy(path);
    return process::utf8_lossy(parts.back());
}

asio::awaitable<Result<MediaInfo>> probe_file(const fs::path& path) {
    ZUV_CO_ASSIGN(auto ffprobe, process::ffprobe_path());
    ZUV_CO_ASSIGN(std::string formats, co_await process::input_formats(ffprobe));
    const auto args = probe_args(path, formats);
    auto ran = co_await process::tool_output(ffprobe, args);
    if (!ran.ok()) {
        // The reader found is named in the refusal; the list of the allowed ones is no news to the user.
        if (auto name = process::format_refused_in(ran.error().display())) co_return process::format_refusal(*name);
        co_return std::move(ran).error();
    }
    std::string out = std::move(ran).value();
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) co_return AppError::io(ec);
    co_return probe_parse(process::utf8_lossy(out), size);
}

namespace {

// Only an absolute path to a regular file (links followed) is handed to ffprobe: a relative name, a
// protocol ("concat:", "http:") or an option-like "-x" never is.
bool is_media_file(const fs::path& p) {
    if (!p.is_absolute()) return false;
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::is_regular_file(st);
}

}  // namespace

asio::awaitable<Result<std::vector<ImportItem>>> import_media(state::AppState& state, command::AssetGrants& scope,
                                                              const std::vector<std::string>& paths) {
    ZUV_CO_TRY(state.project_root());
    std::vector<ImportItem> items;
    items.reserve(paths.size());
    for (const auto& text : paths) {
        ImportItem item;
        item.path = text;
        item.name = path_name(text);
        fs::path p(text);
        if (!is_media_file(p)) {
            item.error = "Not a file";
        } else {
            auto probed = co_await probe_file(p);
            if (probed.ok()) {
                scope.allow_file(p);
                state.known_path_add(p);
                item.probe = std::move(probed).value();
            } else {
                item.error = probed.error().display();
            }
        }
        items.push_back(std::move(item));
    }
    co_return items;
}

}  // namespace zuv::probe
