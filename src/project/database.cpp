#include "project/database.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <sqlite3.h>

#include "index/schema.hpp"
#include "lib/db.hpp"

namespace fs = std::filesystem;

namespace zuv::project {

namespace {

std::atomic<int> g_busy_timeout_ms{5000};

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS document (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  version INTEGER NOT NULL,
  json TEXT NOT NULL,
  saved_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS op_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  doc_version INTEGER NOT NULL,
  label TEXT NOT NULL,
  source TEXT NOT NULL,
  ops_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)";

// The project files this process has locked, by (device, inode), with their descriptor and holder count.
// Everything happens under the one mutex, so a lock is never taken on a second descriptor of a file whose
// first descriptor is still being let go (two descriptors of one process would refuse each other).
struct Locks {
    struct Held {
        int fd;
        int holders;
    };
    std::mutex mu;
    std::map<std::pair<dev_t, ino_t>, Held> held;
};

Locks& locks() {
    static Locks l;
    return l;
}

// One holder of the lock of `key` (already counted); the last one to go closes the descriptor.
ProjectLock holding(std::pair<dev_t, ino_t> key) {
    return ProjectLock(static_cast<void*>(&locks()), [key](void*) {
        Locks& l = locks();
        std::lock_guard lk(l.mu);
        auto it = l.held.find(key);
        if (it != l.held.end() && --it->second.holders == 0) {
            ::close(it->second.fd);
            l.held.erase(it);
        }
    });
}

AppError file_failure(const fs::path& file, int e) {
    return AppError::io(file.string() + ": " + std::system_category().message(e));
}

}  // namespace

Result<ProjectLock> project_lock(const fs::path& folder, bool create) {
    const fs::path file = folder / kDbFile;
    Locks& l = locks();
    std::lock_guard lk(l.mu);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        auto key = std::make_pair(st.st_dev, st.st_ino);
        if (auto it = l.held.find(key); it != l.held.end()) {
            ++it->second.holders;
            return holding(key);
        }
    }
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0) return file_failure(file, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return AppError::message(kOpenElsewhere);
        return file_failure(file, e);
    }
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return file_failure(file, e);
    }
    auto key = std::make_pair(st.st_dev, st.st_ino);
    l.held[key] = Locks::Held{fd, 1};
    return holding(key);
}

const char* project_schema_sql() { return kSchema; }

int busy_timeout_ms() { return g_busy_timeout_ms.load(); }
void testing::set_busy_timeout_ms(int ms) { g_busy_timeout_ms.store(ms); }

Status ensure_project_folders(const fs::path& folder) {
    for (const char* sub : {"proxies", "thumbs", "peaks", "exports", "speech", "asr"}) {
        std::error_code ec;
        fs::create_directories(folder / sub, ec);
        if (ec) return AppError::io(ec);
    }
    return {};
}

Result<std::unique_ptr<SQLite::Database>> db_connect(const fs::path& file) {
    // URI file names are allowed, so the name handed to SQLite is always absolute: a folder whose text
    // begins "file:" stays a plain folder name.
    std::error_code ec;
    fs::path abs = fs::absolute(file, ec);
    if (ec) return AppError::io(ec);
    return db::guarded([&] {
        auto conn = std::make_unique<SQLite::Database>(
            abs.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX,
            busy_timeout_ms());
        sqlite3_extended_result_codes(conn->getHandle(), 1);
        return conn;
    });
}

Result<std::unique_ptr<SQLite::Database>> project_db_open(const fs::path& folder) {
    ZUV_ASSIGN(auto conn, db_connect(folder / kDbFile));
    ZUV_TRY(db::guarded([&] {
        // The answer is the journal mode now in force; a database that cannot switch keeps its old mode.
        SQLite::Statement mode(*conn, "PRAGMA journal_mode = 'WAL'");
        if (mode.executeStep()) (void)mode.getColumn(0).getString();
        mode.reset();
        conn->exec("PRAGMA synchronous = 'NORMAL'");
        conn->exec(kSchema);
    }));
    ZUV_TRY(index::index_schema_apply(*conn));
    return conn;
}

}  // namespace zuv::project
