// import_media: probe each picked file and make the good ones known to the open project and the asset scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/result.hpp"
#include "probe/probe.hpp"

namespace zuv::state {
struct AppState;
}  // namespace zuv::state
namespace zuv::command {
class AssetGrants;
}  // namespace zuv::command

namespace zuv::probe {

struct ImportItem {
    std::string path;  // as given
    std::string name;  // last component, or the whole path
    std::optional<MediaInfo> probe;
    std::optional<std::string> error;
};

nlohmann::ordered_json to_json(const ImportItem& item);

// The last component of a path as text; the whole path when there is none (a root, a path ending in "..").
std::string path_name(const std::string& path);

// ffprobe on one absolute regular file (the caller checks that), read into a MediaInfo.
boost::asio::awaitable<Result<MediaInfo>> probe_file(const std::filesystem::path& path);

// One item per path, in order. Fails as a whole only without an open project.
boost::asio::awaitable<Result<std::vector<ImportItem>>> import_media(state::AppState& state,
                                                                     command::AssetGrants& scope,
                                                                     const std::vector<std::string>& paths);

}  // namespace zuv::probe
