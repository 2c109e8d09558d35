/*
 * Holds the waiting primitives for jobs and the parts of AppState built on them: cancel handles,
 * parallel places, known paths and the job registry. A coroutine that must wait parks its
 * completion handler in a list under a mutex; whoever takes the handler off that list, be it a
 * signal, a freed place, a close or a cancellation, is the one that completes it. Completions are
 * posted to the handler's own executor, so no waiting code runs inside the caller that woke it.
 * The registry hands out JobHandle copies that share one state, which is how cancelling by id
 * reaches the running job.
 */
#include "state/state.hpp"

#include <deque>
#include <list>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <SQLiteCpp/Database.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace zuv::state {

// ---- JobHandle ---------------------------------------------------------------------------------------

namespace {

// A parked completion handler of any type; completing it posts the handler to its own executor.
template <class... A>
struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(A... a) = 0;
};

// Hides the handler's concrete type, so that one list can hold waits started from different
// coroutines.
template <class H, class... A>
struct WaiterOf : Waiter<A...> {
    explicit WaiterOf(H&& h) : handler(std::move(h)) {}
    void complete(A... a) override {
        // Read before the handler is moved into the posted lambda. The move also means that
        // complete may be called once only.
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, [h = std::move(handler), a...]() mutable { std::move(h)(a...); });
    }
    H handler;
};

template <class... A, class H>
std::unique_ptr<Waiter<A...>> park(H&& h) {
    return std::make_unique<WaiterOf<std::decay_t<H>, A...>>(std::forward<H>(h));
}

// For a wait that need not park. It still posts, since an asynchronous operation must not call its
// handler from inside its own initiation.
template <class H>
void complete_later(H&& h) {
    auto ex = asio::get_associated_executor(h);
    asio::post(ex, std::forward<H>(h));
}

// Parks a handler on impl->waiters (caller holds impl->mu). A wait that loses a race is cancelled: it is taken
// off the list and completed with `on_cancel...`, so the race can finish.
template <class Impl, class H, class... A>
void park_cancellable(const std::shared_ptr<Impl>& impl, H&& handler, A... on_cancel) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    // The cancellation finds its entry by this number, not by an iterator or pointer, because the
    // entry may be gone by the time it runs.
    uint64_t id = impl->next_waiter++;
    if (slot.is_connected()) {
        slot.assign([impl, id, on_cancel...](asio::cancellation_type) {
            std::unique_lock lk(impl->mu);
            for (auto it = impl->waiters.begin(); it != impl->waiters.end(); ++it) {
                // If no entry matches, a signal or a freed place took the handler first and the
                // cancellation does nothing. Removal under the lock decides the race, so the
                // handler completes once.
                if (it->first != id) continue;
                auto w = std::move(it->second);
                impl->waiters.erase(it);
                lk.unlock();
                w->complete(on_cancel...);
                return;
            }
        });
    }
    impl->waiters.emplace_back(id, park<A...>(std::forward<H>(handler)));
}

}  // namespace

// Shared by all copies of a handle. pending and parked waiters never exist together: signal sets
// pending only when the list is empty, and wait uses pending up instead of parking.
struct JobHandle::Impl {
    std::mutex mu;
    bool pending = false;
    uint64_t next_waiter = 0;
    std::list<std::pair<uint64_t, std::unique_ptr<Waiter<>>>> waiters;
};

JobHandle::JobHandle() : impl_(std::make_shared<Impl>()) {}

// Wakes all parked waits, or leaves one pending signal for the next wait when there are none.
// Signals do not add up: two before a wait release only one wait.
void JobHandle::signal() {
    std::list<std::pair<uint64_t, std::unique_ptr<Waiter<>>>> woken;
    {
        std::lock_guard lk(impl_->mu);
        if (impl_->waiters.empty()) {
            impl_->pending = true;
            return;
        }
        woken.swap(impl_->waiters);
    }
    for (auto& [id, w] : woken) w->complete();
}

// Tells only of a signal not yet used up: false again once a wait has consumed it, and false when
// the signal went straight to parked waits.
bool JobHandle::signalled() const {
    std::lock_guard lk(impl_->mu);
    return impl_->pending;
}

bool JobHandle::same(const JobHandle& other) const { return impl_ == other.impl_; }

asio::awaitable<void> JobHandle::wait() {
    auto impl = impl_;
    // g++ 12 destroys a capturing lambda made inside the co_await expression twice (one reference to impl
    // too few): build it first.
    auto initiation = [impl](auto handler) {
        std::unique_lock lk(impl->mu);
        if (impl->pending) {
            impl->pending = false;
            lk.unlock();
            complete_later(std::move(handler));
            return;
        }
        // Still under the lock that found pending false, so no signal can slip in between the
        // check and the parking and be missed.
        park_cancellable(impl, std::move(handler));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation, asio::use_awaitable);
}

// ---- JobSlots ----------------------------------------------------------------------------------------

struct JobSlots::Impl : std::enable_shared_from_this<JobSlots::Impl> {
    std::mutex mu;
    uint32_t free = 0;
    bool closed = false;
    uint64_t next_waiter = 0;
    std::list<std::pair<uint64_t, std::unique_ptr<Waiter<bool>>>> waiters;

    void release() {
        std::unique_lock lk(mu);
        // Hands the place to the longest waiter without raising free, so a new acquire cannot
        // overtake those already in line.
        if (!waiters.empty() && !closed) {
            auto w = std::move(waiters.front().second);
            waiters.pop_front();
            lk.unlock();
            w->complete(true);
            return;
        }
        ++free;
    }
};

JobSlots::JobSlots(uint32_t permits) : impl_(std::make_shared<Impl>()) { impl_->free = permits; }
JobSlots::~JobSlots() = default;

asio::awaitable<Result<JobSlots::Permit>> JobSlots::acquire() {
    auto impl = impl_;
    // Built before the co_await for the same g++ 12 fault as in JobHandle::wait.
    auto initiation = [impl](auto handler) {
        std::unique_lock lk(impl->mu);
        // Closing wins over a free place: once closed, acquire is refused even when free is above
        // 0.
        if (impl->closed || impl->free > 0) {
            bool ok = !impl->closed;
            if (ok) --impl->free;
            lk.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, [h = std::move(handler), ok]() mutable { std::move(h)(ok); });
            return;
        }
        park_cancellable(impl, std::move(handler), false);
    };
    bool granted =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(initiation, asio::use_awaitable);
    // A cancelled wait also completes with false and gets this same error.
    if (!granted) co_return app_error_message("Shutting down");
    Permit p;
    // The pointer owns no memory; its deleter gives the place back when the last copy goes. The
    // captured impl keeps the shared state alive for permits that outlive the JobSlots object.
    p.token_ = std::shared_ptr<void>(impl.get(), [impl](void*) { impl->release(); });
    co_return p;
}

void JobSlots::add(uint32_t n) {
    // One at a time through release, so waiters are served first: adding 3 with 2 waiting wakes
    // both and leaves 1 free.
    for (uint32_t i = 0; i < n; ++i) impl_->release();
}

// Withdraws idle places only and never touches a held one, so the answer may be less than n.
uint32_t JobSlots::take_free(uint32_t n) {
    std::lock_guard lk(impl_->mu);
    uint32_t k = std::min(n, impl_->free);
    impl_->free -= k;
    return k;
}

uint32_t JobSlots::free_permits() const {
    std::lock_guard lk(impl_->mu);
    return impl_->free;
}

void JobSlots::close() {
    std::list<std::pair<uint64_t, std::unique_ptr<Waiter<bool>>>> failed;
    {
        std::lock_guard lk(impl_->mu);
        impl_->closed = true;
        failed.swap(impl_->waiters);
    }
    for (auto& [id, w] : failed) w->complete(false);
}

// ---- AppState ----------------------------------------------------------------------------------------

// Every live registration, including those a newer one with the same id replaced: closing a project must
// still reach them, and a finished job must remove only its own entry.
struct AppState::Registry {
    std::mutex mu;
    std::map<std::string, JobHandle> current;
    std::list<JobHandle> live;
};

AppState::AppState() : registry_(std::make_unique<Registry>()) {}
AppState::~AppState() = default;

// A path that cannot be resolved, such as one that does not exist, comes back unchanged.
fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

// Here an unresolvable path is at least tidied as text, so /a/b/../c becomes /a/c without looking
// at links.
fs::path resolved_or_normal(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// Compares whole components, so /a/bc does not begin with /a/b. Purely textual: both paths should
// be resolved the same way beforehand. An empty folder matches every path.
bool path_begins_with(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

Result<fs::path> AppState::project_root() {
    return with_project_slot([](std::optional<OpenProject>& p) -> Result<fs::path> {
        if (!p) return AppError::message(kNoProject);
        return p->root;
    });
}

// Resolved here and again in known_path_contains, so a file added through a link is also found by
// its real path. Does nothing when no project is open.
void AppState::known_path_add(const fs::path& p) {
    fs::path c = canonical_or_same(p);
    with_project_slot([&](std::optional<OpenProject>& open) {
        if (open) open->known_paths.insert(c);
    });
}

bool AppState::known_path_contains(const fs::path& p) {
    fs::path c = canonical_or_same(p);
    return with_project_slot([&](std::optional<OpenProject>& open) { return open && open->known_paths.count(c) > 0; });
}

JobHandle AppState::job_register(const std::string& id) {
    JobHandle h;
    std::lock_guard lk(registry_->mu);
    registry_->current.insert_or_assign(id, h);
    registry_->live.push_back(h);
    return h;
}

// Compares handles, not just ids. If job A's id was taken over by job B, A's end drops A from live
// and leaves B's entry in current.
void AppState::job_remove(const std::string& id, const JobHandle& handle) {
    std::lock_guard lk(registry_->mu);
    registry_->live.remove_if([&](const JobHandle& h) { return h.same(handle); });
    auto it = registry_->current.find(id);
    if (it != registry_->current.end() && it->second.same(handle)) registry_->current.erase(it);
}

void AppState::job_cancel(const std::string& id) {
    std::optional<JobHandle> h;
    {
        std::lock_guard lk(registry_->mu);
        auto it = registry_->current.find(id);
        if (it != registry_->current.end()) h = it->second;
    }
    // Signalled on a copy after the registry lock is released, so the registry's and the handle's
    // locks are never held together here.
    if (h) h->signal();
}

void AppState::job_cancel_all() {
    std::vector<JobHandle> all;
    {
        std::lock_guard lk(registry_->mu);
        all.assign(registry_->live.begin(), registry_->live.end());
    }
    for (auto& h : all) h.signal();
}

// Spares only the newest job under the id. An older one that it replaced is signalled, and an
// unknown id spares nobody.
void AppState::job_cancel_all_but(const std::string& id) {
    std::vector<JobHandle> all;
    {
        std::lock_guard lk(registry_->mu);
        auto spared = registry_->current.find(id);
        for (const auto& h : registry_->live)
            if (spared == registry_->current.end() || !h.same(spared->second)) all.push_back(h);
    }
    for (auto& h : all) h.signal();
}

// Counts ids, so a job whose id was taken over is left out even while it is still in live.
size_t AppState::job_count() {
    std::lock_guard lk(registry_->mu);
    return registry_->current.size();
}

void AppState::parallel_limit_set(uint32_t n) {
    std::lock_guard lk(limit_mu_);
    if (n > limit_) {
        job_slots.add(n - limit_);
        limit_ = n;
    } else if (n < limit_) {
        // Lowering takes idle places only, and limit_ drops by what was really taken. From 4 with
        // 3 in use, asking for 1 withdraws the single free place and parallel_limit answers 3.
        limit_ -= job_slots.take_free(limit_ - n);
    }
}

uint32_t AppState::parallel_limit() {
    std::lock_guard lk(limit_mu_);
    return limit_;
}

}  // namespace zuv::state
