#include "project/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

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

// A file error that names the path it happened at.
AppError io_at(const fs::path& p, const std::error_code& ec) {
    return AppError::io(path_text(p) + ": " + ec.message());
}

struct Copier {
    fs::path target;  // canonical
    std::vector<std::string> skip_top;
    std::vector<fs::path> descent;  // canonical folders being copied, outermost first

    // `linked`: s was reached through a link; one that cannot be listed is left out rather than failing.
    Status copy(const fs::path& s, const fs::path& d, bool top, bool linked) {
        std::error_code ec;
        fs::directory_iterator it(s, ec);
        if (ec && linked) {
            spdlog::warn("save as: the linked folder {} cannot be read ({}); not copied", path_text(s), ec.message());
            return {};
        }
        if (ec) return io_at(s, ec);
        fs::create_directories(d, ec);
        if (ec) return io_at(d, ec);
        descent.push_back(state::canonical_or_same(s));
        Status st = entries(it, d, top);
        descent.pop_back();
        return st;
    }

    Status entries(fs::directory_iterator it, const fs::path& d, bool top) {
        std::error_code ec;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return io_at(d, ec);
            fs::path from = it->path();
            std::string name = from.filename().string();
            if (ends_with(name, "-wal") || ends_with(name, "-shm")) continue;
            if (top && std::find(skip_top.begin(), skip_top.end(), name) != skip_top.end()) continue;
            std::error_code st_ec;
            const bool linked = it->is_symlink(st_ec);
            const fs::file_status st = fs::status(from, st_ec);  // links followed
            if (st_ec || !fs::exists(st)) {
                // A link that leads nowhere (its target gone, or a loop of links) has nothing to copy.
                spdlog::warn("save as: {} leads nowhere ({}); not copied", path_text(from),
                             st_ec ? st_ec.message() : "no such file");
                continue;
            }
            if (!fs::is_directory(st) && !fs::is_regular_file(st)) {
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
                    if (ec) return io_at(d / name, ec);
                    continue;
                }
                ZUV_TRY(copy(from, d / name, false, linked));
            } else {
                fs::copy_file(from, d / name, fs::copy_options::overwrite_existing, ec);
                if (ec) return io_at(from, ec);
            }
        }
        if (ec) return io_at(d, ec);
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

// A fresh hidden folder ".<name>.part-<6 random letters>" in `parent`, with the mode a plain new folder gets.
Result<fs::path> part_folder_make(const fs::path& parent, const std::string& name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tail;
        for (int i = 0; i < 6; ++i) tail += kLetters[random() % (sizeof kLetters - 1)];
        fs::path p = parent / ("." + name + ".part-" + tail);
        if (::mkdir(p.c_str(), 0777) == 0) return p;
        if (errno != EEXIST) return io_at(p, last_error());
    }
    return io_at(parent, std::make_error_code(std::errc::file_exists));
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
    if (ec) return io_at(target, ec);
    Copier c{state::canonical_or_same(target), skip_top, {}};
    return c.copy(source, target, true, false);
}

Result<std::string> project_save_as(state::AppState& state, const std::string& parent_dir, const std::string& name) {
    ZUV_ASSIGN(std::string accepted, project_name_check(name));
    ZUV_ASSIGN(fs::path parent, parent_folder_resolve(parent_dir));
    fs::path target = parent / accepted;
    std::error_code ec;
    // Only a target whose metadata can be read counts as there; a lookup error is met again, with its own
    // message, when the copy is put in place.
    if (fs::exists(target, ec)) return AppError::message(kProjectExists);

    fs::path source;
    // The copy is made in a hidden sibling of the target and renamed into place only once it is whole, so a
    // run killed part way never leaves a half copy under the project's name.
    fs::path part;
    std::unique_ptr<SQLite::Database> copy;
    bool placed = false;
    struct Cleanup {
        const fs::path& part;
        std::unique_ptr<SQLite::Database>& copy;
        const bool& placed;
        ~Cleanup() {
            if (part.empty() || placed) return;
            copy.reset();
            std::error_code rm_ec;
            fs::remove_all(part, rm_ec);
            if (rm_ec)
                spdlog::warn("save as: the unfinished copy {} could not be removed: {}", path_text(part),
                             rm_ec.message());
        }
    } cleanup{part, copy, placed};
    // Nothing is made on disk without a project to copy.
    ZUV_TRY(state.project_root());
    fs::create_directories(parent, ec);
    if (ec) return io_at(parent, ec);
    ZUV_ASSIGN(part, part_folder_make(parent, accepted));
    ZUV_TRY(state.with_project([&](state::OpenProject& p) -> Status {
        SQLite::Database& db = *p.db;
        ZUV_TRY(db::guarded([&] { db.exec("PRAGMA wal_checkpoint(TRUNCATE);"); }));
        source = p.root;
        // The copy's database is written page by page from the open connection while the lock keeps every
        // other writer out, so it is consistent whatever jobs are doing; the file itself is not copied.
        ZUV_ASSIGN(copy, db_connect(part / kDbFile));
        return db::guarded([&] {
            SQLite::Backup backup(*copy, db);
            backup.executeStep(-1);
        });
    }));

    ZUV_TRY(project_folder_copy(source, part, {kDbFile, std::string(kDbFile) + "-journal"}));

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
    // Never over something that appeared at the target meanwhile, not even an empty folder.
    if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return AppError::message(kProjectExists);
        return io_at(target, last_error());
    }
    placed = true;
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
