// ZUV_TRY / ZUV_ASSIGN for coroutines (co_return in place of return).
#pragma once

#include "lib/result.hpp"

#ifndef ZUV_CO_TRY
// Unwraps a Result inside a coroutine, leaving with its error by co_return when it is not ok; the
// expression is evaluated once.
#define ZUV_CO_TRY(expr)                                                     \
    do {                                                                     \
        auto&& zuv_co_try_r_ = (expr);                                       \
        if (!zuv_co_try_r_.ok()) co_return std::move(zuv_co_try_r_).error(); \
    } while (0)
#endif

#ifndef ZUV_CO_ASSIGN
// __LINE__ keeps the temporaries of several uses in one scope apart. It expands to several
// statements, so an unbraced if cannot hold it.
#define ZUV_CO_ASSIGN(decl, expr) ZUV_CO_ASSIGN_IMPL(ZUV_CONCAT(zuv_co_assign_r_, __LINE__), decl, expr)
#define ZUV_CO_ASSIGN_IMPL(tmp, decl, expr)          \
    auto tmp = (expr);                               \
    if (!tmp.ok()) co_return std::move(tmp).error(); \
    decl = std::move(tmp).value()
#endif
