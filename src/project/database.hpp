// The project folder and its database: the sub-folders every project has, and the one way a project's
// project.db is opened (connection settings, project tables, analysis index).
#pragma once

#include <filesystem>
#include <memory>

#include <SQLiteCpp/Database.h>

#include "lib/result.hpp"

namespace zuv::project {

inline constexpr const char* kDbFile = "project.db";

// The answer when another process holds the project.
inline constexpr const char* kOpenElsewhere = "This project is open in another Zuv window.";

// Held while a project is open: an advisory lock (flock) on its project.db, so that two processes never write
// one project. The system drops it when the process ends, a crash included. Within this process every
// holder of one file shares the one lock, so the open project can be opened again. Release it only after the
// project's connections are closed: closing a descriptor of project.db drops SQLite's own locks on it.
using ProjectLock = std::shared_ptr<void>;

// Takes the lock of folder/project.db (creating an empty file when `create` and it is missing): "This project
// is open in another Zuv window." when another process holds it, a file error naming the file otherwise.
Result<ProjectLock> project_lock(const std::filesystem::path& folder, bool create);

// The project tables, one multi-statement script.
const char* project_schema_sql();

// Creates proxies, thumbs, peaks, exports, speech and asr (with missing parents), in that order.
Status ensure_project_folders(const std::filesystem::path& folder);

// Opens (creating when missing) folder/project.db, sets WAL and synchronous NORMAL, and brings the project
// tables and the analysis index up. Every failure is a database error and closes the connection.
Result<std::unique_ptr<SQLite::Database>> project_db_open(const std::filesystem::path& folder);

// A connection with the open settings only (no pragmas, no scripts): the save-as copy uses it.
Result<std::unique_ptr<SQLite::Database>> db_connect(const std::filesystem::path& file);

// The busy time-out of every connection, 5,000 ms. Tests lower it to keep lock tests short.
int busy_timeout_ms();
namespace testing {
void set_busy_timeout_ms(int ms);
}

}  // namespace zuv::project
