// The task runtime: a multi-threaded Asio context for commands and the server, and a separate pool for
// blocking and CPU-heavy work.
#pragma once

#include <optional>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

namespace zuv {

namespace asio = boost::asio;

// The pool for blocking work (disk-heavy steps, decoding, database transactions that may wait on a lock).
asio::thread_pool& blocking_pool();

// Runs f() on the blocking pool and resumes the caller on its own executor with the result.
// The task is built in a statement of its own: g++ 12 relocates a temporary closure that stands in the
// same full expression as co_await bytewise, which breaks captures such as short strings.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        auto task = [f = std::move(f)]() mutable -> asio::awaitable<void> { f(); co_return; };
        co_await asio::co_spawn(blocking_pool(), std::move(task), asio::use_awaitable);
    } else {
        // Asio wants a default-constructible result; carry it in an optional.
        auto task = [f = std::move(f)]() mutable -> asio::awaitable<std::optional<R>> {
            co_return std::optional<R>(f());
        };
        std::optional<R> r = co_await asio::co_spawn(blocking_pool(), std::move(task), asio::use_awaitable);
        co_return std::move(*r);
    }
}

}  // namespace zuv
