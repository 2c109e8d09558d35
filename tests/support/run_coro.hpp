// Runs a test's coroutine to its end on a private context, failing the test when it does not finish in time.
#pragma once

#include <chrono>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace zuv::testing {

template <class F>
void run_coro(F f, std::chrono::seconds limit = std::chrono::seconds(20)) {
    boost::asio::io_context io;
    bool done = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            co_await f();
            done = true;
        },
        boost::asio::detached);
    io.run_for(limit);
    ASSERT_TRUE(done) << "the coroutine did not finish";
}

}  // namespace zuv::testing
