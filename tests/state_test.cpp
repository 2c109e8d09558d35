// The job registry, the cancellation signal and the parallel-job semaphore.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state/state.hpp"
#include "support/run_coro.hpp"

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace zuv;
using namespace zuv::state;
using namespace std::chrono_literals;

namespace {

// The 5 s passed here exceeds the 2000 ms fallback sleeps in the tests, so a wait that is never
// woken shows up as a wrong result index.
template <class F>
void run(F f) {
    zuv::testing::run_coro(std::move(f), std::chrono::seconds(5));
}

// Serves as the losing or winning side of a race with a wait. The timer lives in the coroutine
// frame, so it lasts for the whole suspension.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

TEST(JobHandle, ASignalGivenBeforeTheWaitEndsItAtOnceAndCountsOnce) {
    run([]() -> asio::awaitable<void> {
        JobHandle h;
        h.signal();
        h.signal();
        EXPECT_TRUE(h.signalled());
        // The `||` operator cancels the slower side and returns a variant: index 0 means the wait
        // finished first, index 1 the sleep.
        auto r = co_await (h.wait() || sleep_for(2000ms));
        EXPECT_EQ(r.index(), 0u);  // the pending signal won at once
        // A completed wait consumes the pending signal, so the handle can be waited on again.
        EXPECT_FALSE(h.signalled());
        auto r2 = co_await (h.wait() || sleep_for(20ms));
        EXPECT_EQ(r2.index(), 1u);  // the two signals counted as one
    });
}

TEST(JobHandle, WakesAWaitingJobAndALostRaceLeavesNoWaiter) {
    run([]() -> asio::awaitable<void> {
        JobHandle h;
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer t(ex, 30ms);
        // The callback captures a copy of the handle, so this passes only if copies share one
        // signal state.
        t.async_wait([h](auto) mutable { h.signal(); });
        auto r = co_await (h.wait() || sleep_for(2000ms));
        EXPECT_EQ(r.index(), 0u);
        // The work wins this time; a later signal must stay pending for the next wait.
        auto r2 = co_await (h.wait() || sleep_for(10ms));
        EXPECT_EQ(r2.index(), 1u);
        // If the wait cancelled above were still queued, it could absorb this signal and nothing
        // would be pending.
        h.signal();
        EXPECT_TRUE(h.signalled());
    });
}

TEST(JobRegistry, ReplacedRegistrationsStayReachableAndRemoveOnlyThemselves) {
    AppState s;
    // Registering the same key twice gives two independent handles; the later one takes over the
    // key.
    JobHandle first = s.job_register("prepare:a_1");
    JobHandle second = s.job_register("prepare:a_1");
    s.job_cancel("prepare:a_1");  // reaches the newest only
    EXPECT_FALSE(first.signalled());
    EXPECT_TRUE(second.signalled());

    // The first job ending must not remove the second's entry.
    s.job_remove("prepare:a_1", first);
    // The signal from the first cancel is still pending, so this wait returns at once and clears
    // it. Without that, the check after the next cancel would pass even if the entry were gone.
    run([&]() -> asio::awaitable<void> { co_await second.wait(); });
    s.job_cancel("prepare:a_1");
    EXPECT_TRUE(second.signalled());

    // Closing a project reaches superseded registrations too.
    JobHandle old = s.job_register("transcribe:a_2");
    JobHandle newer = s.job_register("transcribe:a_2");
    s.job_cancel_all();
    EXPECT_TRUE(old.signalled());
    EXPECT_TRUE(newer.signalled());
    s.job_cancel("never-registered");  // ignored
}

TEST(ParallelLimit, LoweringTakesOnlyFreePermits) {
    run([]() -> asio::awaitable<void> {
        AppState s;
        EXPECT_EQ(s.parallel_limit(), 2u);
        s.parallel_limit_set(4);
        EXPECT_EQ(s.job_slots.free_permits(), 4u);
        std::vector<JobSlots::Permit> held;
        for (int i = 0; i < 3; ++i) {
            auto p = co_await s.job_slots.acquire();
            EXPECT_TRUE(p.ok());
            held.push_back(std::move(p.value()));
        }
        // Going from 4 to 1 means taking 3 permits, but with three held only 1 can go: the limit
        // becomes 4 - 1 = 3 and nothing is free.
        s.parallel_limit_set(1);  // only one permit is free
        EXPECT_EQ(s.parallel_limit(), 3u);
        EXPECT_EQ(s.job_slots.free_permits(), 0u);
        // Returned permits all become free again; the unmet part of the earlier reduction is not
        // remembered, so a second call has to take the other 2.
        held.clear();  // the three jobs end
        EXPECT_EQ(s.job_slots.free_permits(), 3u);
        s.parallel_limit_set(1);
        EXPECT_EQ(s.parallel_limit(), 1u);
        EXPECT_EQ(s.job_slots.free_permits(), 1u);
    });
}

TEST(JobSlots, WaitersAreServedInOrderAndClosingFailsThem) {
    asio::io_context io;
    JobSlots slots(1);
    std::vector<int> order;
    std::vector<std::string> failures;
    // Lives outside the coroutine so that the only permit stays held after the coroutine ends,
    // until the reset below.
    std::optional<JobSlots::Permit> first;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto p = co_await slots.acquire();
            first = std::move(p.value());
        },
        asio::detached);
    io.run_for(50ms);
    // An io_context that ran out of work is stopped, and a further run would return at once
    // without this restart.
    io.restart();
    // Spawn order sets queue order. `i` is captured by value because the coroutines run after the
    // loop has ended.
    for (int i = 0; i < 3; ++i)
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                auto p = co_await slots.acquire();
                if (!p.ok()) {
                    failures.push_back(p.error().display());
                    co_return;
                }
                order.push_back(i);
                // The permit `p` is held across this sleep, so the next waiter proceeds only once
                // this coroutine ends. Three turns of 5 ms fit well within the 200 ms run.
                co_await sleep_for(5ms);
            },
            asio::detached);
    io.run_for(50ms);
    io.restart();
    EXPECT_TRUE(order.empty());
    // Releasing the permit starts the chain: waiter 0 gets it, then 1, then 2.
    first.reset();
    io.run_for(200ms);
    io.restart();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    // Keeps the permit beyond its coroutine, so the acquire spawned next has to queue and is still
    // waiting when the slots close.
    auto p = std::make_optional<JobSlots::Permit>();
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { *p = (co_await slots.acquire()).value(); }, asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto r = co_await slots.acquire();
            if (!r.ok()) failures.push_back(r.error().display());
        },
        asio::detached);
    io.run_for(50ms);
    io.restart();
    slots.close();
    io.run_for(50ms);
    // Exactly one entry shows that the queued acquire failed on closing and that none of the three
    // earlier waiters did.
    EXPECT_EQ(failures, (std::vector<std::string>{"Shutting down"}));
}

TEST(KnownPaths, ComparedInCanonicalFormAndEmptyWithoutAProject) {
    namespace fs = std::filesystem;
    AppState s;
    // The process id keeps test processes running at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("zuv-state-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file exists before the link
    // and path checks use it.
    std::ofstream(dir / "clip.mp4") << "x";
    fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
    // With no project open the path is dropped without an error, which is why it is added again
    // after the slot is filled.
    s.known_path_add(dir / "clip.mp4");
    EXPECT_FALSE(s.known_path_contains(dir / "clip.mp4"));
    EXPECT_EQ(s.project_root().error().display(), "No project is open");
    s.with_project_slot([&](std::optional<OpenProject>& slot) {
        slot.emplace();
        slot->root = dir;
    });
    s.known_path_add(dir / "clip.mp4");
    // Only clip.mp4 was added; the link matches because it resolves to the same file.
    EXPECT_TRUE(s.known_path_contains(dir / "link.mp4"));
    EXPECT_FALSE(s.known_path_contains(dir / "other.mp4"));
    fs::remove_all(dir);
}
