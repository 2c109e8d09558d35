#include "state/auth.hpp"

#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace zuv::state {

void AsyncLock::Guard::release() {
    if (!lock_) return;
    // Frees the one place; the first waiting sender (if any) takes it.
    lock_->slot_.try_receive([](boost::system::error_code) {});
    lock_ = nullptr;
}

AsyncLock::AsyncLock(asio::any_io_executor ex) : slot_(std::move(ex), 1) {}

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
    co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    co_return Guard(this);
}

bool AsyncLock::held() const { return slot_.ready(); }

CancelSignal::Waiter::Waiter(CancelSignal& signal, asio::any_io_executor ex)
        : signal_(signal), ch_(std::make_shared<Channel>(std::move(ex), 1)) {
    std::lock_guard lk(signal_.mu_);
    signal_.waiters_.insert(ch_);
}

CancelSignal::Waiter::~Waiter() {
    std::lock_guard lk(signal_.mu_);
    signal_.waiters_.erase(ch_);
}

asio::awaitable<void> CancelSignal::Waiter::wait() { co_await ch_->async_receive(asio::use_awaitable); }

void CancelSignal::notify_all() {
    std::lock_guard lk(mu_);
    for (auto& ch : waiters_) ch->try_send(boost::system::error_code{});
}

// The lock's channel needs an executor only to run its completions; the waiting coroutine resumes on its
// own executor, so the system executor will do.
AuthState::AuthState() : refresh_lock(asio::system_executor()) {}

std::optional<std::string> AuthState::token_cache_get(uint64_t now) const {
    std::lock_guard lk(token_mu_);
    if (token_ && token_->expires_at > now + kTokenMarginSeconds) return token_->access_token;
    return std::nullopt;
}

void AuthState::token_cache_set(CachedToken token) {
    std::lock_guard lk(token_mu_);
    token_ = std::move(token);
}

void AuthState::token_cache_clear() {
    std::lock_guard lk(token_mu_);
    token_.reset();
}

}  // namespace zuv::state
