/*
 * Turns a folder on disk into the open project and moves its name and document in and out of its
 * database. Creating and opening both check their input, take the project lock, open the database
 * and hand lock and connection to project_activate, which puts them in the project slot of
 * AppState. Saving and closing later reach the connection through that slot, while the functions
 * that take a database work on whichever connection they are given. A creation or opening that
 * fails before the activation leaves the slot as it was, so the earlier project stays open.
 */
#include "project/store.hpp"

#include "lib/json.hpp"

#include <algorithm>
#include <cctype>

#include "command/host.hpp"
#include "exporting/target.hpp"
#include "lib/db.hpp"
#include "lib/text.hpp"
#include "platform/folders.hpp"
#include "project/database.hpp"
#include "project/recent.hpp"
#include "state/state.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace zuv::project {

namespace {

// Decodes the whole text; false when it is not UTF-8 (arguments always are).
bool decode(const std::string& s, std::vector<std::pair<size_t, char32_t>>& out) {
    // Each code point is kept with its byte offset, so project_name_check can judge characters yet
    // cut the original bytes: "é/" gives offsets 0 and 2. A length of 0 has to end the walk, or i
    // would stand still.
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        size_t n = utf8_decode(s, i, cp);
        if (n == 0) return false;
        out.emplace_back(i, cp);
        i += n;
    }
    return true;
}

// The last component of the folder as the name of a project whose meta has none.
std::string folder_name(const fs::path& root) {
    // A trailing separator leaves the filename empty, so "/home/u/Trip/" is first cut to
    // "/home/u/Trip" and gives "Trip". The root has no relative part, which ends the loop there,
    // as its parent is itself.
    fs::path p = root;
    while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
    std::string n = p.filename().string();
    if (n == "." || n == "..") return "";
    return path_text(fs::path(n));
}

}  // namespace

nlohmann::ordered_json to_json(const ProjectInfo& info) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["dir"] = info.dir;
    out["name"] = info.name;
    return out;
}

nlohmann::ordered_json to_json(const ProjectOpenReply& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["info"] = to_json(r.info);
    // The document goes out as one JSON string holding its text, not as nested JSON. Both keys are
    // null when the project has no document yet.
    out["docJson"] = r.doc ? nlohmann::ordered_json(r.doc->json) : nlohmann::ordered_json(nullptr);
    out["version"] = r.doc ? nlohmann::ordered_json(r.doc->version) : nlohmann::ordered_json(nullptr);
    return out;
}

Result<std::string> project_name_check(const std::string& name) {
    std::vector<std::pair<size_t, char32_t>> cps;
    if (!decode(name, cps)) return AppError::message(kNameMessage);
    size_t b = 0, e = cps.size();
    while (b < e && is_white_space(cps[b].second)) ++b;
    while (e > b && is_white_space(cps[e - 1].second)) --e;
    if (b == e) return AppError::message(kNameMessage);
    // Back from code points to bytes: the end is where the first trimmed trailing character
    // starts, or the end of the string if none was trimmed. For " Trip " b is 1 and e is 5, so
    // bytes 1 to 5 give "Trip".
    size_t from = cps[b].first;
    size_t to = e < cps.size() ? cps[e].first : name.size();
    std::string trimmed = name.substr(from, to - from);
    // The limit counts bytes, not characters: 40 two-byte letters fit, 41 do not.
    if (trimmed.size() > 80) return AppError::message(kNameMessage);
    for (size_t k = b; k < e; ++k) {
        char32_t c = cps[k].second;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return AppError::message(kNameMessage);
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|': return AppError::message(kNameMessage);
            default: break;
        }
    }
    // The text is not empty here, since b < e. Refusing a final dot also refuses "." and "..",
    // which as a folder name would lead to the parent folder or above it.
    if (trimmed.back() == '.') return AppError::message(kNameMessage);
    return trimmed;
}

Result<std::optional<std::string>> project_meta_name_read(SQLite::Database& db) {
    return db::guarded([&]() -> std::optional<std::string> {
        SQLite::Statement q(db, "SELECT value FROM meta WHERE key = 'name'");
        // No row is a success without a value, which project_open answers with the folder's name;
        // a stored empty name is a row and is kept.
        if (!q.executeStep()) return std::nullopt;
        return q.getColumn(0).getString();
    });
}

Result<std::optional<StoredDocument>> document_load(SQLite::Database& db) {
    return db::guarded([&]() -> std::optional<StoredDocument> {
        SQLite::Statement q(db, "SELECT json, version FROM document WHERE id = 1");
        if (!q.executeStep()) return std::nullopt;
        return StoredDocument{q.getColumn(0).getString(), q.getColumn(1).getInt64()};
    });
}

Result<std::vector<std::string>> document_asset_paths(const std::string& text) {
    ZUV_ASSIGN(json doc, json_read(text));
    std::vector<std::string> out;
    // JSON of another shape gives an empty list, and an asset without a text path is passed over;
    // only text that cannot be read as JSON is an error.
    if (!doc.is_object()) return out;
    auto assets = doc.find("assets");
    if (assets == doc.end() || !assets->is_object()) return out;
    for (auto& [id, asset] : assets->items()) {
        if (!asset.is_object()) continue;
        auto p = asset.find("path");
        if (p != asset.end() && p->is_string()) out.push_back(p->get<std::string>());
    }
    return out;
}

Result<ProjectInfo> project_activate(command::AssetGrants& scope, state::AppState& state, const fs::path& root,
                                     const std::string& name, ProjectLock lock, std::unique_ptr<SQLite::Database> db,
                                     const std::vector<std::string>& asset_paths) {
    // The grants cannot fail here; a failure of the scope would end this activation with its text, and the
    // connection would close with `db`.
    scope.allow_directory(root);
    // Holds the canonical path of every asset, including files missing now, which get no grant.
    std::set<fs::path> known;
    for (const auto& p : asset_paths) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) scope.allow_file(p);
        known.insert(state::canonical_or_same(p));
    }
    // A reloaded page opens its project again: the export running in it goes on (the page shows it again and
    // can cancel it), and the files it writes are not taken for a killed run's leftovers. Every other job is
    // cancelled, as at any opening.
    std::optional<std::string> kept;
    // Must run before the slot is replaced, as it compares with the project still open. Canonical
    // paths let two spellings of one folder match.
    if (auto open = state.project_root();
        open.ok() && state::canonical_or_same(*open) == state::canonical_or_same(root))
        kept = exporting::running_export_job(state);
    if (kept)
        state.job_cancel_all_but(*kept);
    else
        state.job_cancel_all();
    // Read while `db` still owns the connection; it is moved into the slot below and is null
    // afterwards.
    std::optional<fs::path> target = exporting::saved_export_target(*db);
    if (!kept) exporting::leftovers_remove(root, target);
    state.with_project_slot([&](std::optional<state::OpenProject>& p) {
        // The previous connection closes while the lock is held: nobody can be using it.
        p.reset();
        p.emplace(state::OpenProject{root, std::move(lock), std::move(db), std::move(known)});
    });
    {
        // Taken after the slot's lock is released, so the two are not nested here. An empty target
        // also clears the one left by the previous project.
        std::lock_guard lk(state.export_mu);
        state.export_target_path = target;
    }
    ProjectInfo info{path_text(root), name};
    recent_touch(info);
    return info;
}

Result<fs::path> parent_folder_resolve(const std::string& parent_dir) {
    if (parent_dir.empty()) return AppError::message("Choose a folder for the project");
    if (parent_dir == "~" || parent_dir.rfind("~/", 0) == 0) {
        ZUV_ASSIGN(fs::path home, platform::home_dir());
        // "~" and "~/" are the home folder itself; "~/Videos" loses its first two characters and
        // is joined to it. "~name" matches neither form and is refused below as not absolute.
        return parent_dir.size() <= 2 ? home : home / parent_dir.substr(2);
    }
    fs::path p(parent_dir);
    if (!p.is_absolute())
        return AppError::message("Type the location as a full folder path, starting with / or ~ (\"" + parent_dir +
                                 "\" isn't one)");
    return p;
}

Result<ProjectInfo> project_create(command::AssetGrants& scope, state::AppState& state, const std::string& parent_dir,
                                   const std::string& name) {
    ZUV_ASSIGN(std::string accepted, project_name_check(name));
    ZUV_ASSIGN(fs::path parent, parent_folder_resolve(parent_dir));
    fs::path folder = parent / accepted;
    std::error_code ec;
    // The test is for the database, not the folder: an existing folder without one is accepted and
    // becomes the project.
    if (fs::exists(folder / kDbFile, ec)) return AppError::message(kProjectExists);
    fs::create_directories(folder, ec);
    if (ec) return AppError::io(ec);
    ZUV_TRY(ensure_project_folders(folder));
    ZUV_ASSIGN(ProjectLock lock, project_lock(folder, true));
    ZUV_ASSIGN(auto db, project_db_open(folder));
    ZUV_TRY(db::guarded([&] {
        const std::pair<const char*, const char*> rows[] = {
            {"schema_version", "1"}, {"name", accepted.c_str()}, {"app_version", "0.1.0"}};
        for (auto& [k, v] : rows) db::exec_once(*db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)", k, v);
        db::exec_once(*db, "INSERT OR REPLACE INTO meta (key, value) VALUES ('created_at', ?1)",
                      std::to_string(unix_millis_now()));
    }));
    return project_activate(scope, state, folder, accepted, std::move(lock), std::move(db), {});
}

Result<ProjectOpenReply> project_open(command::AssetGrants& scope, state::AppState& state, const std::string& dir) {
    fs::path root(dir);
    std::error_code ec;
    // Comes before the project folders are ensured, so a folder that is not a project gets nothing
    // created in it.
    if (!fs::is_regular_file(root / kDbFile, ec)) return AppError::message(kNotAProject);
    ZUV_ASSIGN(ProjectLock lock, project_lock(root, false));
    ZUV_TRY(ensure_project_folders(root));
    ZUV_ASSIGN(auto db, project_db_open(root));
    ZUV_ASSIGN(auto stored_name, project_meta_name_read(*db));
    std::string name = stored_name ? *stored_name : folder_name(root);
    ZUV_ASSIGN(auto doc, document_load(*db));
    std::vector<std::string> paths;
    if (doc) {
        // A document that is not JSON ends the opening here, before any job is cancelled or the
        // open project replaced.
        ZUV_ASSIGN(paths, document_asset_paths(doc->json));
    }
    ZUV_ASSIGN(ProjectInfo info, project_activate(scope, state, root, name, std::move(lock), std::move(db), paths));
    return ProjectOpenReply{std::move(info), std::move(doc)};
}

void project_close(state::AppState& state) {
    // Jobs are told to stop before the slot lets go of the connection and the lock. With no
    // project open, the reset does nothing.
    state.job_cancel_all();
    state.with_project_slot([](std::optional<state::OpenProject>& p) { p.reset(); });
}

Status document_save(SQLite::Database& db, const std::string& text, int64_t version,
                     const std::vector<OpLogEntry>& ops) {
    return db::transaction(db, [&](SQLite::Database& d) -> Status {
        int64_t saved_at = unix_millis_now();
        // The single row has id 1. With version 7 stored, a save of 7 or 8 replaces it; a save of
        // 6 changes nothing and is no error, and its log entries are still added under version 6.
        SQLite::Statement up(d,
                             "INSERT INTO document (id, version, json, saved_at) VALUES (1, ?1, ?2, ?3)\n"
                             "         ON CONFLICT(id) DO UPDATE SET version = excluded.version, json = "
                             "excluded.json, saved_at = excluded.saved_at\n"
                             "         WHERE excluded.version >= document.version");
        db::exec_row(up, version, text, saved_at);
        SQLite::Statement ins(d,
                              "INSERT INTO op_log (doc_version, label, source, ops_json, created_at) VALUES (?1, "
                              "?2, ?3, ?4, ?5)");
        for (const auto& e : ops) db::exec_row(ins, version, e.label, e.source, e.ops_json, unix_millis_now());
        return {};
    });
}

Status project_save(state::AppState& state, const std::string& text, int64_t version,
                    const std::vector<OpLogEntry>& ops) {
    // Checked before the project's lock is taken, so bad text neither holds up other users of the
    // project nor gets stored, where it would make the next opening fail.
    ZUV_TRY(json_check(text));
    // The connection is reached only through the open project, under its lock, so a save that comes after
    // a switch lands on the project open at that moment and never on a closed one.
    return state.with_project([&](state::OpenProject& p) { return document_save(*p.db, text, version, ops); });
}

}  // namespace zuv::project
