#include "media/pipeline.hpp"

#include "index/schema.hpp"
#include "lib/db.hpp"
#include "state/state.hpp"

namespace fs = std::filesystem;

namespace zuv::media {

Status analysis_store(AppState& state, const fs::path& root,
                      const std::function<Status(SQLite::Database&)>& write) {
    std::lock_guard lk(state.project_mu);
    if (!state.project || state.project->root != root || !state.project->db) return Status{};
    return write(*state.project->db);
}

bool analysis_marked(AppState& state, const fs::path& root, const std::string& asset_id,
                     const std::string& kind) {
    std::lock_guard lk(state.project_mu);
    if (!state.project || state.project->root != root || !state.project->db) return false;
    auto r = index::analysis_done_check(*state.project->db, asset_id, kind);
    return r.ok() && *r;
}

}  // namespace zuv::media
