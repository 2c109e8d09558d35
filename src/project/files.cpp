#include "project/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

#include <SQLiteCpp/Backup.h>
#include <spdlog/spdlog.h>

#include "lib/db.hpp"
#include "project/database.hpp"
#include "project/recent.hpp"
#include "state/state.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace zuv::project {

namespace {

bool ends_with(const std::string& s, const char* tail) {
    std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Folder text without trailing separators, so that the separator after it is found in the document.
std::string folder_text(const fs::path& p) {
    std::string t = path_text(p);
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
}

struct Copier {
    fs::path target;  // canonical
    std::vector<std::string> skip_top;
    std::vector<fs::path> descent;  // canonical folders being copied, outermost first

    Status copy(const fs::path& s, const fs::path& d, bool top) {
        std::error_code ec;
        fs::create_directories(d, ec);
        if (ec) return AppError::io(ec);
        descent.push_back(state::canonical_or_same(s));
        Status st = entries(s, d, top);
        descent.pop_back();
        return st;
    }

    Status entries(const fs::path& s, const fs::path& d, bool top) {
        std::error_code ec;
        fs::directory_iterator it(s, ec), end;
        if (ec) return AppError::io(ec);
        for (; it != end; it.increment(ec)) {
            if (ec) return AppError::io(ec);
            fs::path from = it->path();
            std::string name = from.filename().string();
            if (ends_with(name, "-wal") || ends_with(name, "-shm")) continue;
            if (top && std::find(skip_top.begin(), skip_top.end(), name) != skip_top.end()) continue;
            std::error_code st_ec;
            const fs::file_status st = fs::status(from, st_ec);  // links followed
            if (!st_ec && fs::exists(st) && !fs::is_directory(st) && !fs::is_regular_file(st)) {
                // A pipe, socket or device has no contents to copy, and opening one could wait forever.
                spdlog::warn("save as: {} is not a regular file; not copied", path_text(from));
                continue;
            }
            if (fs::is_directory(st)) {
                // Links are followed: a folder already being copied (a loop) and the copy itself are left out.
                fs::path c = state::canonical_or_same(from);
                if (c == target || std::find(descent.begin(), descent.end(), c) != descent.end()) continue;
                if (name == "exports") {
                    fs::create_directories(d / name, ec);
                    if (ec) return AppError::io(ec);
                    continue;
                }
                ZUV_TRY(copy(from, d / name, false));
            } else {
                fs::copy_file(from, d / name, fs::copy_options::overwrite_existing, ec);
                if (ec) return AppError::io(ec);
            }
        }
        if (ec) return AppError::io(ec);
        return {};
    }
};

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Opened without waiting (a pipe with no writer would block the thread for good) and without following a
// link put in place after the path was resolved; only a regular file is read.
Result<command::Bytes> read_whole(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return AppError::io(last_error());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        auto ec = last_error();
        ::close(fd);
        return AppError::io(ec);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return AppError::io(std::make_error_code(std::errc::is_a_directory));
        return AppError::message(kNotAFile);
    }
    command::Bytes out;
    out.reserve(static_cast<size_t>(st.st_size));  // one allocation for a file that does not grow meanwhile
    uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto ec = last_error();
            ::close(fd);
            return AppError::io(ec);
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

const char* kNameUpsert =
    "INSERT INTO meta (key, value) VALUES ('name', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

}  // namespace

std::string path_json_body(const fs::path& p) {
    std::string quoted = json(folder_text(p)).dump(-1, ' ', false, json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

std::string rewrite_folder(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        size_t at = text.find(from, pos);
        if (at == std::string::npos) break;
        size_t after = at + from.size();
        bool boundary =
            after < text.size() && (text[after] == '/' || text[after] == '"' || text.compare(after, 2, "\\/") == 0);
        out.append(text, pos, at - pos);
        if (boundary) {
            out += to;
        } else {
            out += from;
        }
        pos = after;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

Status project_folder_copy(const fs::path& source, const fs::path& target, const std::vector<std::string>& skip_top) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return AppError::io(ec);
    Copier c{state::canonical_or_same(target), skip_top, {}};
    return c.copy(source, target, true);
}

Result<std::string> project_save_as(state::AppState& state, const std::string& parent_dir, const std::string& name) {
    ZUV_ASSIGN(std::string accepted, project_name_check(name));
    ZUV_ASSIGN(fs::path parent, parent_folder_resolve(parent_dir));
    fs::path target = parent / accepted;
    std::error_code ec;
    // Only a target whose metadata can be read counts as there; a lookup error is met again, with its own
    // message, when the copy creates the folder.
    if (fs::exists(target, ec)) return AppError::message(kProjectExists);

    fs::path source;
    std::unique_ptr<SQLite::Database> copy;
    // A copy that fails part way is removed, so that nothing half made stands in the way of the next try.
    bool made = false, done = false;
    struct Cleanup {
        const fs::path& target;
        std::unique_ptr<SQLite::Database>& copy;
        const bool& made;
        const bool& done;
        ~Cleanup() {
            if (!made || done) return;
            copy.reset();
            std::error_code rm_ec;
            fs::remove_all(target, rm_ec);
            if (rm_ec)
                spdlog::warn("save as: the failed copy {} could not be removed: {}", path_text(target),
                             rm_ec.message());
        }
    } cleanup{target, copy, made, done};
    ZUV_TRY(state.with_project([&](state::OpenProject& p) -> Status {
        SQLite::Database& db = *p.db;
        ZUV_TRY(db::guarded([&] { db.exec("PRAGMA wal_checkpoint(TRUNCATE);"); }));
        source = p.root;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return AppError::io(ec);
        // Made here and now, or someone else's: only a folder this call made is ever removed.
        made = fs::create_directory(target, ec);
        if (ec) return AppError::io(ec);
        if (!made) return AppError::message(kProjectExists);
        // The copy's database is written page by page from the open connection while the lock keeps every
        // other writer out, so it is consistent whatever jobs are doing; the file itself is not copied.
        ZUV_ASSIGN(copy, db_connect(target / kDbFile));
        return db::guarded([&] {
            SQLite::Backup backup(*copy, db);
            backup.executeStep(-1);
        });
    }));

    ZUV_TRY(project_folder_copy(source, target, {kDbFile, std::string(kDbFile) + "-journal"}));

    ZUV_TRY(db::guarded([&] {
        SQLite::Statement q(*copy, kNameUpsert);
        q.bind(1, accepted);
        q.exec();
    }));
    ZUV_ASSIGN(auto doc, document_load(*copy));
    if (doc) {
        std::string rewritten = rewrite_folder(doc->json, path_json_body(source), path_json_body(target));
        ZUV_TRY(db::guarded([&] {
            SQLite::Statement q(*copy, "UPDATE document SET json = ?1 WHERE id = 1");
            q.bind(1, rewritten);
            q.exec();
        }));
    }
    copy.reset();
    done = true;
    return path_text(target);
}

Result<ProjectInfo> project_rename(state::AppState& state, const std::string& name) {
    ZUV_ASSIGN(std::string accepted, project_name_check(name));
    fs::path root;
    ZUV_TRY(state.with_project([&](state::OpenProject& p) -> Status {
        root = p.root;
        return db::guarded([&] {
            SQLite::Statement q(*p.db, kNameUpsert);
            q.bind(1, accepted);
            q.exec();
        });
    }));
    ProjectInfo info{path_text(root), accepted};
    recent_touch(info);
    return info;
}

Result<command::Bytes> read_project_file(state::AppState& state, const std::string& path) {
    ZUV_ASSIGN(fs::path root, state.project_root());
    fs::path inside = state::canonical_or_same(root);
    std::error_code ec;
    // Resolved first: ".." and links are followed before the containment check.
    fs::path file = fs::canonical(path, ec);
    if (ec) return AppError::io(ec);
    auto r = inside.begin();
    auto f = file.begin();
    for (; r != inside.end(); ++r, ++f)
        if (f == file.end() || *f != *r) return AppError::message(kOutsideProject);
    return read_whole(file);
}

}  // namespace zuv::project
