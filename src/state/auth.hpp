// Sign-in state: the refresh lock, the cached access token and the pending sign-in's cancel signal.
//
// Lock order: the refresh lock is always taken before the token cache's lock, never the other way round,
// and the token cache's lock is held only to read or replace the entry, never across a wait.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace zuv::state {

// The current access token and when it expires (Unix seconds).
struct CachedToken {
    std::string access_token;
    uint64_t expires_at = 0;
};

// An asynchronous lock without data: waiting for it suspends the coroutine, never a thread. Waiters are
// served in the order they came.
class AsyncLock {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                lock_ = std::exchange(o.lock_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release();

    private:
        AsyncLock* lock_ = nullptr;
    };

    explicit AsyncLock(boost::asio::any_io_executor ex);
    boost::asio::awaitable<Guard> lock();
    // True while someone holds it (tests).
    bool held() const;

private:
    using Slot = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    mutable Slot slot_;  // one place: sending takes the lock, receiving frees it
};

// The sign-in cancel notification: wakes every sign-in that waits at that moment and remembers nothing
// when none waits.
class CancelSignal {
public:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    // A waiter registered from now on; the signal reaches it even before it starts waiting.
    class Waiter {
    public:
        Waiter(CancelSignal& signal, boost::asio::any_io_executor ex);
        ~Waiter();
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;
        // Completes when the signal is given.
        boost::asio::awaitable<void> wait();

    private:
        CancelSignal& signal_;
        std::shared_ptr<Channel> ch_;
    };

    // Wakes every registered waiter.
    void notify_all();

private:
    std::mutex mu_;
    std::set<std::shared_ptr<Channel>> waiters_;
};

struct AuthState {
    AuthState();
    AuthState(const AuthState&) = delete;
    AuthState& operator=(const AuthState&) = delete;

    CancelSignal sign_in_cancel;

    // The token cache: a usable entry's copy, or none.
    std::optional<std::string> token_cache_get(uint64_t now) const;
    void token_cache_set(CachedToken token);
    void token_cache_clear();

    // Held across a refresh, a status check, a sign-out and a sign-in's code exchange.
    AsyncLock refresh_lock;

private:
    mutable std::mutex token_mu_;
    std::optional<CachedToken> token_;
};

// The cache margin: a token is usable only while it expires more than this many seconds from now.
inline constexpr uint64_t kTokenMarginSeconds = 60;

}  // namespace zuv::state
