/*
 * Stores chats and notes as JSON text in the open project's database, without interpreting their
 * contents. Every operation goes through with_director_db, which borrows the open project's
 * connection and, for chats, first makes sure their table exists. Chats have one row each in that
 * table, while the notes are a single row of the project's meta table. Size and JSON checks run
 * before the connection is borrowed; chat ids are checked once it is held.
 */
#include "project/director.hpp"

#include "lib/db.hpp"
#include "project/store.hpp"
#include "state/state.hpp"

using nlohmann::json;

namespace zuv::project {

namespace {

// The project schema does not include this table, so it is created on demand. IF NOT EXISTS leaves
// an existing table as it is: a column added here would not reach databases that already have it.
constexpr const char* kChatsTable =
    "CREATE TABLE IF NOT EXISTS director_chats (id TEXT PRIMARY KEY, title TEXT NOT NULL, updated_at INTEGER NOT "
    "NULL, runs TEXT NOT NULL)";

// The first n characters (code points) of a UTF-8 text; never splits one.
std::string first_chars(const std::string& s, size_t n) {
    size_t count = 0, i = 0;
    while (i < s.size() && count < n) {
        // Steps over the lead byte, then over its continuation bytes (10xxxxxx). For "né" (6E C3
        // A9) and n = 2, i goes to 1, then to 2 and on to 3, so both bytes of "é" are kept; n = 1
        // stops at i = 1.
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return s.substr(0, i);
}

// Runs f on the open project's connection under its lock; the chat table first when `chats`.
template <class F>
auto with_director_db(state::AppState& state, bool chats, F&& f) -> decltype(f(std::declval<SQLite::Database&>())) {
    // The return type is spelled out because the early return of ZUV_TRY and the result of `f`
    // must agree on one type.
    return state.with_project([&](state::OpenProject& p) -> decltype(f(std::declval<SQLite::Database&>())) {
        SQLite::Database& db = *p.db;
        if (chats) ZUV_TRY(db::guarded([&] { db.exec(kChatsTable); }));
        return f(db);
    });
}

}  // namespace

nlohmann::ordered_json to_json(const std::vector<ChatSummary>& list) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& c : list) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["id"] = c.id;
        o["title"] = c.title;
        o["updatedAt"] = c.updated_at;
        arr.push_back(std::move(o));
    }
    return arr;
}

// The length is counted in bytes, which equals characters here because only ASCII passes.
Status chat_id_check(const std::string& id) {
    if (id.empty() || id.size() > 64) return AppError::message("Bad chat id");
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return AppError::message("Bad chat id");
    return {};
}

Result<std::vector<ChatSummary>> director_chats_list(state::AppState& state) {
    return with_director_db(state, true, [](SQLite::Database& db) {
        return db::guarded([&] {
            std::vector<ChatSummary> out;
            // The newest 200 chats only; older ones stay stored and can still be fetched by id.
            // The column order must match the members of ChatSummary, which are filled by
            // position.
            SQLite::Statement q(db,
                                "SELECT id, title, updated_at FROM director_chats ORDER BY updated_at DESC LIMIT 200");
            while (q.executeStep())
                out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt64()});
            return out;
        });
    });
}

Result<std::optional<std::string>> director_chat_get(state::AppState& state, const std::string& id) {
    return with_director_db(state, true, [&](SQLite::Database& db) -> Result<std::optional<std::string>> {
        // Runs after the chat table statement, so a failure to reach the database is reported
        // ahead of a bad id.
        ZUV_TRY(chat_id_check(id));
        return db::guarded([&]() -> std::optional<std::string> {
            SQLite::Statement q(db, "SELECT runs FROM director_chats WHERE id = ?1");
            q.bind(1, id);
            if (!q.executeStep()) return std::nullopt;
            return q.getColumn(0).getString();
        });
    });
}

Status director_chat_save(state::AppState& state, const std::string& id, const std::string& title,
                          const std::string& runs) {
    // The limit is in bytes and inclusive: 4194304 passes, 4194305 is refused. Testing it first
    // avoids parsing an oversized text.
    if (runs.size() > kChatMaxBytes) return AppError::message("This chat is too long to save");
    if (!json_check(runs).ok()) return AppError::message("The chat isn't valid JSON");
    // A long title is shortened silently to 120 code points, unlike an overlong chat, which is
    // refused.
    std::string cut = first_chars(title, 120);
    return with_director_db(state, true, [&](SQLite::Database& db) -> Status {
        ZUV_TRY(chat_id_check(id));
        // Read once the connection is held, so time spent waiting for it does not make the stamp
        // older.
        int64_t now = unix_millis_now();
        return db::guarded([&] {
            // Saving an existing id overwrites its title, time and runs in place, and the new time
            // is what moves the chat up in the list.
            db::exec_once(db,
                          "INSERT INTO director_chats (id, title, updated_at, runs) VALUES (?1, ?2, ?3, ?4)\n"
                          "         ON CONFLICT(id) DO UPDATE SET title = excluded.title, updated_at = "
                          "excluded.updated_at, runs = excluded.runs",
                          id, cut, now, runs);
        });
    });
}

Status director_chat_delete(state::AppState& state, const std::string& id) {
    return with_director_db(state, true, [&](SQLite::Database& db) -> Status {
        ZUV_TRY(chat_id_check(id));
        // An id without a row deletes nothing, which SQLite does not treat as an error.
        return db::guarded([&] { db::exec_once(db, "DELETE FROM director_chats WHERE id = ?1", id); });
    });
}

Result<std::optional<std::string>> director_notes_get(state::AppState& state) {
    // No chat table is needed: meta belongs to the project schema, applied when the database is
    // opened.
    return with_director_db(state, false, [](SQLite::Database& db) {
        return db::guarded([&]() -> std::optional<std::string> {
            SQLite::Statement q(db, "SELECT value FROM meta WHERE key = 'director_notes'");
            if (!q.executeStep()) return std::nullopt;
            return q.getColumn(0).getString();
        });
    });
}

Status director_notes_set(state::AppState& state, const std::string& text) {
    if (text.size() > kNotesMaxBytes) return AppError::message("The Director's notes are too long");
    if (!json_check(text).ok()) return AppError::message("The Director's notes aren't valid JSON");
    return with_director_db(state, false, [&](SQLite::Database& db) -> Status {
        return db::guarded([&] {
            // The fixed key keeps one set of notes per project; each save replaces the previous
            // text whole.
            db::exec_once(db,
                          "INSERT INTO meta (key, value) VALUES ('director_notes', ?1) ON CONFLICT(key) DO "
                          "UPDATE SET value = excluded.value",
                          text);
        });
    });
}

}  // namespace zuv::project
