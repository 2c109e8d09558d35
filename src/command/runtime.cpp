/*
 * Holds the shared blocking pool and a polling wait on the in-flight counter that run_elsewhere
 * raises and lowers.
 */
#include "command/runtime.hpp"

#include <algorithm>
#include <thread>

namespace zuv::command {

asio::thread_pool& blocking_pool() {
    // hardware_concurrency() may return 0; the pool still gets two threads.
    static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

bool blocking_calls_settle(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (detail::blocking_calls_in_flight.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

}  // namespace zuv::command
