// The task runtime: a multi-threaded Asio context for commands and the server, and a separate pool for
// blocking and CPU-heavy work.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zuv::command {

namespace asio = boost::asio;

// The pool for blocking work (disk-heavy steps, decoding, database transactions that may wait on a lock).
asio::thread_pool& blocking_pool();

namespace detail {
// The run_blocking calls posted to the pool whose pool thread has not yet let go of the caller's executor.
inline std::atomic<long> blocking_calls_in_flight{0};
}  // namespace detail

// Waits, at most `limit`, until every run_blocking call has let go of its caller's executor. The pool thread
// keeps a copy of that executor until just after it has posted the result, so the caller may already have
// resumed and finished: whoever destroys a context whose coroutines used run_blocking (a strand's context
// above all: the last copy of a strand frees it through its context's service) calls this first. True when
// none is left.
bool blocking_calls_settle(std::chrono::milliseconds limit);

namespace detail {
// Runs f() where `launch` puts the job it is handed (the pool, a thread of its own) and resumes the caller on
// its own executor with the result. An exception thrown by f() is carried back and rethrown in the caller,
// never left to the thread that ran it.
template <class F, class Launch>
asio::awaitable<std::invoke_result_t<F>> run_elsewhere(F f, Launch launch) {
    using R = std::invoke_result_t<F>;
    using V = std::conditional_t<std::is_void_v<R>, bool, R>;
    // Asio wants a default-constructible result; carry it in an optional. A non-null exception_ptr as the
    // first argument makes use_awaitable rethrow it on resumption.
    auto init = [&launch](auto handler, F* fn) {
        blocking_calls_in_flight.fetch_add(1);
        launch([h = std::move(handler), fn]() mutable {
            {
                std::exception_ptr failure;
                std::optional<V> v;
                try {
                    if constexpr (std::is_void_v<R>) {
                        (*fn)();
                        v.emplace(true);
                    } else {
                        v.emplace((*fn)());
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, [h = std::move(h), failure, v = std::move(v)]() mutable {
                    std::move(h)(failure, std::move(v));
                });
            }
            blocking_calls_in_flight.fetch_sub(1);
        });
    };
    std::optional<V> r =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<V>)>(
            init, asio::use_awaitable, &f);
    if constexpr (!std::is_void_v<R>) co_return std::move(*r);
}
}  // namespace detail

// Runs f() on the blocking pool and resumes the caller on its own executor with the result. An exception
// thrown by f() is carried back and rethrown in the caller, never left to the pool's thread.
// Callers: capture by reference, or build a callable that owns its captures in a statement of its own and
// pass it with std::move — g++ 12 relocates a temporary closure in a co_await full expression bytewise, which
// corrupts captures such as short strings.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    auto to_pool = [](auto job) { asio::post(blocking_pool(), std::move(job)); };
    co_return co_await detail::run_elsewhere(std::move(f), to_pool);
}

// The same on a thread of its own, for work that mostly waits and may wait long (a download from a server
// that stalls): it never takes a pool thread from the commands that need one. The same rules for callers.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_on_thread(F f) {
    auto to_thread = [](auto job) { std::thread(std::move(job)).detach(); };
    co_return co_await detail::run_elsewhere(std::move(f), to_thread);
}

}  // namespace zuv::command
