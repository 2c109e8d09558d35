// The application core's own pieces: the blocking pool's error path.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "app/runtime.hpp"
#include "support/run_coro.hpp"

using namespace zuv;

TEST(RunBlocking, AnExceptionOfTheWorkReachesTheAwaitingCoroutine) {
    std::atomic<int> ran{0};
    zuv::testing::run_coro([&]() -> asio::awaitable<void> {
        std::string caught;
        try {
            co_await run_blocking([&ran]() -> int {
                ++ran;
                throw std::runtime_error("the decoder gave up");
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, "the decoder gave up");

        // A work without a result, and a throw of something that is not an exception class.
        bool void_caught = false;
        try {
            co_await run_blocking([&ran] {
                ++ran;
                throw 7;
            });
        } catch (int v) {
            void_caught = v == 7;
        }
        EXPECT_TRUE(void_caught);

        // The pool is still there and answers as before.
        for (int i = 0; i < 8; ++i) {
            int v = co_await run_blocking([i] { return i * i; });
            EXPECT_EQ(v, i * i);
        }
        co_await run_blocking([&ran] { ++ran; });
    });
    EXPECT_EQ(ran.load(), 3);
}
