// ZUV_TRY / ZUV_ASSIGN for coroutines (co_return in place of return).
#pragma once

#include "lib/result.hpp"

#ifndef ZUV_CO_TRY
#define ZUV_CO_TRY(expr)                               \
    do {                                               \
        auto&& zuv_co_try_r_ = (expr);                 \
        if (!zuv_co_try_r_.ok())                       \
            co_return std::move(zuv_co_try_r_).error(); \
    } while (0)
#endif

#ifndef ZUV_CO_ASSIGN
#define ZUV_CO_ASSIGN(decl, expr) ZUV_CO_ASSIGN_IMPL(ZUV_CONCAT(zuv_co_assign_r_, __LINE__), decl, expr)
#define ZUV_CO_ASSIGN_IMPL(tmp, decl, expr)            \
    auto tmp = (expr);                                 \
    if (!tmp.ok())                                     \
        co_return std::move(tmp).error();              \
    decl = std::move(tmp).value()
#endif

#include <optional>
#include <type_traits>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/runtime.hpp"

namespace zuv::media {

// Runs f() on the blocking pool and resumes the caller on its own executor. Unlike run_blocking it keeps f
// and the result in the caller's frame and passes no capturing coroutine lambda to co_spawn, which g++ 12
// destroys twice.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> offload(F f) {
    namespace asio = boost::asio;
    std::optional<std::invoke_result_t<F&>> out;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&out, &f](auto handler) {
            asio::post(blocking_pool(), [&out, &f, h = std::move(handler)]() mutable {
                out.emplace(f());
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, std::move(h));
            });
        },
        asio::use_awaitable);
    co_return std::move(*out);
}

}  // namespace zuv::media
