// Strict column reads for the index queries: a value of another type than the column's own fails the
// read (as a SQLite error, which db::guarded turns into a database AppError) instead of being converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

namespace zuv::index::column {

[[noreturn]] inline void wrong_type(const SQLite::Statement& q, int i, const char* expected) {
    throw SQLite::Exception("column " + std::string(q.getColumnName(i)) + " holds a value that is not " + expected);
}

inline int64_t integer(const SQLite::Statement& q, int i) {
    SQLite::Column c = q.getColumn(i);
    if (!c.isInteger()) wrong_type(q, i, "an integer");
    return c.getInt64();
}

// A real, or an integer taken as a float.
inline double real(const SQLite::Statement& q, int i) {
    SQLite::Column c = q.getColumn(i);
    if (!c.isFloat() && !c.isInteger()) wrong_type(q, i, "a number");
    return c.getDouble();
}

inline std::string text(const SQLite::Statement& q, int i) {
    SQLite::Column c = q.getColumn(i);
    if (!c.isText()) wrong_type(q, i, "text");
    return c.getString();
}

inline std::optional<int64_t> integer_or_null(const SQLite::Statement& q, int i) {
    if (q.getColumn(i).isNull()) return std::nullopt;
    return integer(q, i);
}

inline std::optional<double> real_or_null(const SQLite::Statement& q, int i) {
    if (q.getColumn(i).isNull()) return std::nullopt;
    return real(q, i);
}

inline std::optional<std::string> text_or_null(const SQLite::Statement& q, int i) {
    if (q.getColumn(i).isNull()) return std::nullopt;
    return text(q, i);
}

}  // namespace zuv::index::column
