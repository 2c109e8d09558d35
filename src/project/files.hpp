// Acting on the open project without switching it: save as (a copy of the folder under a new name), rename,
// and reading a file of the project.
#pragma once

#include <filesystem>
#include <string>

#include "command/call.hpp"
#include "lib/result.hpp"
#include "project/store.hpp"

namespace zuv::state {
struct AppState;
}  // namespace zuv::state

namespace zuv::project {

inline constexpr const char* kOutsideProject = "Only files inside the project can be read";
inline constexpr const char* kNotAFile = "Not a file";

// A folder as it stands inside a JSON string of the document (escaped, without the quotes).
std::string path_json_body(const std::filesystem::path& p);

// Replaces `from` by `to` in a JSON text wherever `from` is followed by a path separator (as it stands in a
// JSON string) or by the end of the string; "/home/u/Trip" never rewrites "/home/u/Trip2/clip.mp4".
std::string rewrite_folder(const std::string& json_text, const std::string& from, const std::string& to);

// Copies every entry of `source` to `target`, leaving out "-wal" and "-shm" entries, the names in
// `skip_top` at the top level, and the contents of every "exports" folder. A folder already on the current
// descent (a link loop) and the target itself are skipped, and so are pipes, sockets and devices (with a
// log line).
Status project_folder_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                           const std::vector<std::string>& skip_top = {});

// Answers the new folder; a copy that fails is removed. Blocking; run it on the blocking pool.
Result<std::string> project_save_as(state::AppState& state, const std::string& parent_dir, const std::string& name);
Result<ProjectInfo> project_rename(state::AppState& state, const std::string& name);
// A regular file inside the project; anything else (a pipe, a device) is kNotAFile, refused without waiting.
Result<command::Bytes> read_project_file(state::AppState& state, const std::string& path);

}  // namespace zuv::project
