// The per-account list of recently opened projects, kept in the configuration folder as
// recent-projects-<account key>.json. Without a saved sign-in session there is no list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/session.hpp"
#include "lib/result.hpp"
#include "project/store.hpp"

namespace zuv::project {

struct RecentProject {
    std::string dir;
    std::string name;
    int64_t opened_at = 0;
    bool exists = false;
};

// The account id of the saved session (auth/session.hpp): none when no session is saved, the store cannot
// be used or the session does not read. Blocks for at most a few seconds.
using auth::saved_account_id;

// The account id reduced to ASCII letters, digits and "-".
std::string recent_account_key(const std::string& account_id);

// The account's file, carrying the older account-less file over on the way; none without a session or a
// configuration folder.
std::optional<std::filesystem::path> recent_file_path();

std::vector<RecentProject> recent_load();
// The list with `exists` computed afresh, as recent_projects answers it.
std::vector<RecentProject> recent_projects();
// Puts the project first; never fails.
void recent_touch(const ProjectInfo& info);
Status recent_clear();

// The reply of recent_projects; each entry's keys in the order dir, name, openedAt, exists.
nlohmann::ordered_json to_json(const std::vector<RecentProject>& list);

}  // namespace zuv::project
