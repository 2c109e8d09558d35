// Opening, creating, closing and saving projects: the name rule, the document as the store sees it, and the
// activation that makes a project the open one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/text.hpp"
#include "project/database.hpp"

namespace zuv::state {
struct AppState;
}  // namespace zuv::state
namespace zuv::command {
class AssetGrants;
}  // namespace zuv::command

namespace zuv::project {

// A project's identity as the commands answer it.
struct ProjectInfo {
    std::string dir;
    std::string name;
};
// Replies keep the keys in the documented order (dir, name; info, docJson, version).
nlohmann::ordered_json to_json(const ProjectInfo& info);

struct StoredDocument {
    std::string json;
    int64_t version = 0;
};

struct ProjectOpenReply {
    ProjectInfo info;
    std::optional<StoredDocument> doc;
};
nlohmann::ordered_json to_json(const ProjectOpenReply& reply);

struct OpLogEntry {
    std::string label;
    std::string source;
    std::string ops_json;
};

inline constexpr const char* kNameMessage = "Use a project name without < > : \" / \\ | ? *";
inline constexpr const char* kProjectExists = "A project with that name already exists there";
inline constexpr const char* kNotAProject = "That folder isn't a Zuv project (no project.db inside)";

// The folder a new project (or a copy) goes in, as the user typed it: "~" and "~/…" are the home folder and
// below it; anything else must be a full path, or the text would land below the program's working folder.
Result<std::filesystem::path> parent_folder_resolve(const std::string& parent_dir);

// The name trimmed of white space, or the name message.
Result<std::string> project_name_check(const std::string& name);

// The program's strict JSON check (lib/json.hpp): one value, 128 levels at most, no repeated key.
using zuv::json_check;

using zuv::path_text;

Result<std::optional<std::string>> project_meta_name_read(SQLite::Database& db);
Result<std::optional<StoredDocument>> document_load(SQLite::Database& db);
// The `path` of every asset of the document; a JSON error when the text is not JSON.
Result<std::vector<std::string>> document_asset_paths(const std::string& json);

// Grants the folder and the document's existing files to the asset protocol, cancels every job, makes the
// project the open one (closing the previous connection), restores its export target and touches the
// recent list; the open project keeps the lock taken before its database was opened. Blocking; run it on the
// blocking pool.
Result<ProjectInfo> project_activate(command::AssetGrants& scope, state::AppState& state,
                                     const std::filesystem::path& root, const std::string& name, ProjectLock lock,
                                     std::unique_ptr<SQLite::Database> db, const std::vector<std::string>& asset_paths);

Result<ProjectInfo> project_create(command::AssetGrants& scope, state::AppState& state, const std::string& parent_dir,
                                   const std::string& name);
Result<ProjectOpenReply> project_open(command::AssetGrants& scope, state::AppState& state, const std::string& dir);
void project_close(state::AppState& state);

// One transaction: the document unless the stored one is newer, and every entry appended.
Status document_save(SQLite::Database& db, const std::string& json, int64_t version,
                     const std::vector<OpLogEntry>& ops);
// Checks the JSON, then saves on the project open at this moment, under its lock.
Status project_save(state::AppState& state, const std::string& json, int64_t version,
                    const std::vector<OpLogEntry>& ops);

}  // namespace zuv::project
