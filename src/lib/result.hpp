// Result<T>: a value or an AppError. A small stand-in for std::expected (C++23).
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/error.hpp"

namespace zuv {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    AppError& error() & { return std::get<1>(v_); }
    const AppError& error() const& { return std::get<1>(v_); }
    AppError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, AppError> v_;
};

// Result of an operation that yields nothing.
struct Unit {};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Unit) {}
    Result(AppError error) : e_(std::move(error)) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    AppError& error() & { return *e_; }
    const AppError& error() const& { return *e_; }
    AppError&& error() && { return std::move(*e_); }

private:
    std::optional<AppError> e_;
};

using Status = Result<void>;

}  // namespace zuv

// Early return of the error of a Result-valued expression; otherwise yields nothing.
#define ZUV_TRY(expr)                                               \
    do {                                                            \
        auto&& zuv_try_r_ = (expr);                                 \
        if (!zuv_try_r_.ok()) return std::move(zuv_try_r_).error(); \
    } while (0)

// Binds the value of a Result-valued expression to `decl`, or returns its error.
#define ZUV_CONCAT_IMPL(a, b) a##b
#define ZUV_CONCAT(a, b) ZUV_CONCAT_IMPL(a, b)
#define ZUV_ASSIGN(decl, expr) ZUV_ASSIGN_IMPL(ZUV_CONCAT(zuv_assign_r_, __LINE__), decl, expr)
#define ZUV_ASSIGN_IMPL(tmp, decl, expr)          \
    auto tmp = (expr);                            \
    if (!tmp.ok()) return std::move(tmp).error(); \
    decl = std::move(tmp).value()
