#include "project/recent.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "lib/files.hpp"
#include "lib/json.hpp"
#include "platform/folders.hpp"
#include "project/database.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace zuv::project {

namespace {

constexpr size_t kKeep = 12;

// Every read-modify-write of a recent file, and the carry-over, happens under this one lock, so two touches
// at once never lose an entry.
std::mutex& recent_mu() {
    static std::mutex mu;
    return mu;
}

// Through the ".part." sibling and a rename, so a crash leaves the old list or the new one; the list names
// the user's projects and its name holds the account id, so it is the user's alone (0600 in a 0700 folder).
bool write_atomically(const fs::path& file, const std::string& text) {
    return private_folders_create(file.parent_path()).ok() && private_file_write(file, text).ok();
}

std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

std::optional<std::vector<RecentProject>> parse_list(const std::string& text) {
    auto read = json_read(text);
    if (!read.ok()) return std::nullopt;  // not JSON, or not UTF-8
    json doc = std::move(read).value();
    if (!doc.is_array()) return std::nullopt;
    std::vector<RecentProject> out;
    for (const auto& e : doc) {
        if (!e.is_object()) return std::nullopt;
        auto dir = e.find("dir"), name = e.find("name"), at = e.find("openedAt"), ex = e.find("exists");
        if (dir == e.end() || !dir->is_string() || name == e.end() || !name->is_string() || at == e.end() ||
            !at->is_number_integer())
            return std::nullopt;
        if (at->is_number_unsigned() && at->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
        if (ex != e.end() && !ex->is_boolean()) return std::nullopt;
        out.push_back(
            {dir->get<std::string>(), name->get<std::string>(), at->get<int64_t>(), ex != e.end() && ex->get<bool>()});
    }
    return out;
}

std::string list_text(const std::vector<RecentProject>& list) {
    return to_json(list).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<fs::path> file_path_locked() {
    auto id = saved_account_id();
    if (!id) return std::nullopt;
    auto dir = platform::config_dir();
    if (!dir.ok()) return std::nullopt;
    fs::path p = *dir / ("recent-projects-" + recent_account_key(*id) + ".json");
    fs::path legacy = *dir / "recent-projects.json";
    std::error_code ec;
    bool own = fs::exists(p, ec) && !ec;
    if (!own && fs::exists(legacy, ec)) {
        // Copied as its text, so the account's file is made as every list is, not with the older file's mode.
        if (auto text = read_file(legacy)) write_atomically(p, *text);
        fs::rename(legacy, *dir / "recent-projects.migrated.json", ec);
    }
    return p;
}

std::vector<RecentProject> load_locked() {
    auto p = file_path_locked();
    if (!p) return {};
    auto text = read_file(*p);
    if (!text) return {};
    auto list = parse_list(*text);
    return list ? std::move(*list) : std::vector<RecentProject>{};
}

}  // namespace

std::string recent_account_key(const std::string& id) {
    std::string key;
    for (char c : id)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') key += c;
    return key;
}

std::optional<fs::path> recent_file_path() {
    std::lock_guard lk(recent_mu());
    return file_path_locked();
}

std::vector<RecentProject> recent_load() {
    std::lock_guard lk(recent_mu());
    return load_locked();
}

std::vector<RecentProject> recent_projects() {
    auto list = recent_load();
    for (auto& r : list) {
        std::error_code ec;
        r.exists = fs::is_regular_file(fs::path(r.dir) / kDbFile, ec);
    }
    return list;
}

void recent_touch(const ProjectInfo& info) {
    std::lock_guard lk(recent_mu());
    auto list = load_locked();
    std::erase_if(list, [&](const RecentProject& r) { return r.dir == info.dir; });
    list.insert(list.begin(), RecentProject{info.dir, info.name, unix_millis_now(), true});
    if (list.size() > kKeep) list.resize(kKeep);
    auto p = file_path_locked();
    if (!p) return;
    write_atomically(*p, list_text(list));
}

Status recent_clear() {
    std::lock_guard lk(recent_mu());
    auto p = file_path_locked();
    if (!p) return {};
    // Only the list file goes (a link there is removed, never what it points to, as a save replaces it): a folder
    // or any other special file standing at its path is not ours to remove, and no list is read from it.
    std::error_code ec;
    auto st = fs::symlink_status(*p, ec);
    if (!fs::is_regular_file(st) && !fs::is_symlink(st)) return {};
    if (!fs::remove(*p, ec) && ec) return AppError::io(ec);
    return {};
}

nlohmann::ordered_json to_json(const std::vector<RecentProject>& list) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& r : list) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["dir"] = r.dir;
        o["name"] = r.name;
        o["openedAt"] = r.opened_at;
        o["exists"] = r.exists;
        arr.push_back(std::move(o));
    }
    return arr;
}

}  // namespace zuv::project
