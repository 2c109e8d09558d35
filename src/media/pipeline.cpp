/*
 * Reads analysis marks and stores analysis results in the open project's database. Both functions
 * compare the root and use the connection within one with_project_slot callback, so the check and
 * the access concern the same project.
 */
#include "media/pipeline.hpp"

#include "index/schema.hpp"
#include "lib/db.hpp"
#include "state/state.hpp"

namespace fs = std::filesystem;

namespace zuv::media {

Status analysis_store(state::AppState& state, const fs::path& root,
                      const std::function<Status(SQLite::Database&)>& write) {
    // Only while the preparation's project is still the open one.
    return state.with_project_slot([&](std::optional<state::OpenProject>& p) -> Status {
        if (!p || p->root != root || !p->db) return {};
        return write(*p->db);
    });
}

bool analysis_marked(state::AppState& state, const fs::path& root, const std::string& asset_id,
                     const std::string& kind) {
    return state.with_project_slot([&](std::optional<state::OpenProject>& p) {
        if (!p || p->root != root || !p->db) return false;
        auto r = index::analysis_done_check(*p->db, asset_id, kind);
        // ok() is tested first because dereferencing a Result that holds an error throws.
        return r.ok() && *r;
    });
}

}  // namespace zuv::media
