// Small helpers over SQLiteCpp: errors as values and the one transaction shape every result write uses.
#pragma once

#include <functional>
#include <type_traits>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "lib/result.hpp"

namespace zuv::db {

// Runs f, turning a thrown SQLite error into a database AppError. f returns nothing (→ Status) or a value
// (→ Result of it).
template <class F, class R = std::invoke_result_t<F>>
std::conditional_t<std::is_void_v<R>, Status, Result<R>> guarded(F&& f) {
    try {
        if constexpr (std::is_void_v<R>) {
            f();
            return Status{};
        } else {
            return f();
        }
    } catch (const SQLite::Exception& e) {
        return AppError::database(e.what());
    }
}

// "BEGIN DEFERRED", f, "COMMIT"; on any failure (a thrown SQLite error or an error f returns) "ROLLBACK" when
// the connection is still inside the transaction, and the error.
Status transaction(SQLite::Database& db, const std::function<Status(SQLite::Database&)>& f);

}  // namespace zuv::db
