/*
 * Runs a callback inside one SQLite transaction and answers failure as a value. The connection
 * must not already be in a transaction, since BEGIN does not nest.
 */
#include "lib/db.hpp"

#include <sqlite3.h>

namespace zuv::db {

Status transaction(SQLite::Database& db, const std::function<Status(SQLite::Database&)>& f) {
    Status result;
    try {
        db.exec("BEGIN DEFERRED");
        result = f(db);
        if (result.ok()) db.exec("COMMIT");
    } catch (const SQLite::Exception& e) {
        result = AppError::database(e.what());
    }
    // Autocommit is on again when SQLite has already rolled back by itself, leaving nothing to
    // undo.
    if (!result.ok() && !sqlite3_get_autocommit(db.getHandle())) {
        try {
            db.exec("ROLLBACK");
        } catch (const SQLite::Exception&) {}
    }
    return result;
}

}  // namespace zuv::db
