// A project as the analysis, rhythm and speech tests open it: a real SQLite file holding the index's tables,
// placed in the state's project slot.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <SQLiteCpp/Database.h>

#include "index/schema.hpp"
#include "state/state.hpp"

namespace zuv::testing {

// root/project.db with the index's tables, in WAL mode when asked (as the application opens it). Whether
// the tables were made is answered through `made`, for the caller to assert.
inline state::OpenProject index_project_make(const std::filesystem::path& root, bool wal, bool& made) {
    state::OpenProject p;
    p.root = root;
    p.db = std::make_unique<SQLite::Database>((root / "project.db").string(),
                                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    if (wal) p.db->exec("PRAGMA journal_mode = WAL");
    made = index::index_schema_apply(*p.db).ok();
    return p;
}

// The same project placed in the state's slot in place of any other. Answers whether the tables were made.
[[nodiscard]] inline bool index_project_place(state::AppState& state, const std::filesystem::path& root,
                                              bool wal = false) {
    bool made = false;
    state::OpenProject p = index_project_make(root, wal, made);
    state.with_project_slot([&](std::optional<state::OpenProject>& slot) { slot = std::move(p); });
    return made;
}

// The open project's database; the project must be open.
inline SQLite::Database& index_project_db(state::AppState& state) {
    return *state.with_project_slot([](std::optional<state::OpenProject>& slot) { return slot->db.get(); });
}

// Closes the open project, if any.
inline void index_project_close(state::AppState& state) {
    state.with_project_slot([](std::optional<state::OpenProject>& slot) { slot.reset(); });
}

}  // namespace zuv::testing
