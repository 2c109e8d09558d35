// The export target: the one output path the next export writes to, kept in AppState for the run and in the
// open project's meta row "export_target", restored when that project is opened again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <boost/asio/awaitable.hpp>

#include "command/dialogs.hpp"
#include "lib/result.hpp"
#include "state/state.hpp"

namespace zuv::exporting {

struct ExportFormat {
    std::string_view extension;  // lower case, without the dot
    std::string_view label;      // the save dialog's filter label
};

// mp4, mov, mkv, wav, mp3, m4a with their filter labels.
const std::vector<ExportFormat>& export_formats();

// The text with A-Z lowered when it is one of the export formats' extensions; else the Message
// "Unknown export format: <lowered>".
Result<std::string> export_extension_check(std::string_view ext);

// The text after the file name's last ".", when that "." is not the name's first character; nothing when the
// path has no file name or no such ".".
std::optional<std::string> extension_of(const std::filesystem::path& p);
// The path with its extension replaced by `ext` (or ".ext" appended when it has none); a path without a file
// name stays as it is.
std::filesystem::path with_extension(const std::filesystem::path& p, std::string_view ext);

// The target stored in a project's meta row when it is still usable: a known extension (any letter case) and
// an existing parent folder. Database failures give nothing.
std::optional<std::filesystem::path> saved_export_target(SQLite::Database& db);

// Stores a new target in memory and, when a project is open, in its meta row (a database failure there is
// ignored). Blocking: the meta row may wait for the database's lock.
void set_export_target(state::AppState& state, const std::filesystem::path& target);
std::optional<std::filesystem::path> export_target_get(state::AppState& state);

// Removes the files a run that was killed left behind, known by name and place, and nothing else: part
// files in the project's folders, the export runner's own files in "generated", export part files beside
// the stored export target. Failures are ignored.
void leftovers_remove(const std::filesystem::path& root, const std::optional<std::filesystem::path>& target);

// The job id of the export running now, if one is.
std::optional<std::string> running_export_job(state::AppState& state);

// export_target_extension: the target with the given extension, stored; nothing when there is no target.
Result<std::optional<std::filesystem::path>> export_target_extension(state::AppState& state, std::string_view ext);

struct PickRequest {
    std::string default_name;
    std::optional<std::string> default_dir;
    std::optional<std::string> extension;  // nullopt: mp4
};

// The save dialog's options for a pick: one filter, the starting folder joined with the proposed name.
Result<command::SaveOptions> pick_dialog_options(state::AppState& state, const PickRequest& req, std::string& ext_out);
// The chosen path with the requested extension (kept as chosen when it already has it, in any letter case).
std::filesystem::path pick_result_path(const std::filesystem::path& chosen, std::string_view ext);

// export_pick_path: shows the save dialog and stores the choice; nothing when the user cancels.
boost::asio::awaitable<Result<std::optional<std::filesystem::path>>> export_pick_path(state::AppState& state,
                                                                                      command::Dialogs& dialogs,
                                                                                      const PickRequest& req);

}  // namespace zuv::exporting
