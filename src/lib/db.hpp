// Small helpers over SQLiteCpp: errors as values and the one transaction shape every result write uses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
void bind_one(SQLite::Statement& q, int pos, const T& v) {
    if constexpr (is_optional<T>::value) {
        if (v)
            bind_one(q, pos, *v);
        else
            q.bind(pos);
    } else if constexpr (std::is_same_v<T, bool>) {
        q.bind(pos, v ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
        q.bind(pos, static_cast<int64_t>(v));
    } else {
        q.bind(pos, v);
    }
}

}  // namespace detail

// Binds the values to ?1, ?2, … in order (an empty optional as NULL, a bool as 0 or 1).
template <class... T>
void bind_row(SQLite::Statement& q, const T&... values) {
    int pos = 1;
    (detail::bind_one(q, pos++, values), ...);
}

// One row through a prepared statement: reset, bound in order, run. Answers the number of changed rows.
template <class... T>
int exec_row(SQLite::Statement& q, const T&... values) {
    q.reset();
    bind_row(q, values...);
    return q.exec();
}

// A statement run once with its values.
template <class... T>
int exec_once(SQLite::Database& db, const char* sql, const T&... values) {
    SQLite::Statement q(db, sql);
    bind_row(q, values...);
    return q.exec();
}

}  // namespace zuv::db
