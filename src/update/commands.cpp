/*
 * Answers the page's update check and install calls. handle() validates the arguments and starts a
 * detached coroutine, which passes the slow work to command::run_blocking and replies when it is
 * done. A check stores its offer in Shared under a fresh rid, and an install must present that
 * rid. The coroutines hold Shared by shared_ptr, so they may outlive the Updater.
 */
#include "update/commands.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "command/command.hpp"
#include "command/runtime.hpp"
#include "config/context.hpp"

using nlohmann::json;

namespace asio = boost::asio;

namespace zuv::update {

namespace {

// The limits are both the default and the upper bound for the page's timeout: 12 seconds for a
// check, 15 minutes for an install.
constexpr std::chrono::milliseconds kCheckLimit{12'000};
constexpr std::chrono::milliseconds kInstallLimit{900'000};
constexpr uint64_t kProgressStep = 64 * 1024;  // bytes gathered into one Progress message

// The page's `timeout`, kept within sense: at least a second, at most the default.
std::chrono::milliseconds limit_of(const command::Args& a, std::chrono::milliseconds most) {
    // For a check, 500 becomes 1000, 20000 becomes 12000 and no value gives 12000. Zero and
    // negative values are refused, not raised to a second.
    auto ms = a.opt<int64_t>("timeout");
    if (!ms) return most;
    if (*ms <= 0) a.fail("timeout", "the time limit must be a positive number of milliseconds");
    return std::clamp(std::chrono::milliseconds(*ms), std::chrono::milliseconds(1000), most);
}

}  // namespace

// program, base and trust are set once in the constructor and then only read, so they need no
// lock. installing, like offer and next_rid, is touched only under mu.
struct Updater::Shared {
    std::filesystem::path program;
    std::string base;
    Trust trust;
    std::mutex mu;                                   // guards the two below; never held across a transfer
    std::optional<std::pair<int64_t, Offer>> offer;  // what the last check found
    int64_t next_rid = 1;
    bool installing = false;
};

Updater::Updater(boost::asio::any_io_executor ex, std::filesystem::path program, std::string base, Trust trust)
        : ex_(std::move(ex)), s_(std::make_shared<Shared>()) {
    s_->program = std::move(program);
    s_->base = std::move(base);
    s_->trust = std::move(trust);
}

namespace {

asio::awaitable<void> check_run(std::shared_ptr<Updater::Shared> s, command::CallPtr call,
                                std::chrono::milliseconds limit) {
    const std::string endpoint = update_endpoint(s->base, config::kVersion);
    // The lambda refers to locals of this coroutine, which stay alive while it is suspended below.
    // An exception is turned into an error result so that the page gets a reply.
    auto work = [&]() -> Result<std::optional<Offer>> {
        try {
            return update_check(endpoint, config::kVersion, s->trust, limit);
        } catch (const std::exception& e) {
            return AppError::message(std::string("the update check failed unexpectedly: ") + e.what());
        }
    };
    Result<std::optional<Offer>> r = co_await command::run_blocking(work);
    // A failed check leaves an earlier offer standing; only a successful one replaces or withdraws
    // it.
    if (!r.ok()) {
        spdlog::info("update check failed: {}", r.error().display());
        co_return call->reply_err(r.error().display());
    }
    if (!r.value()) {
        std::lock_guard lock(s->mu);
        s->offer.reset();
        co_return call->reply_ok(nullptr);
    }
    Offer o = std::move(*r.value());
    // The reply copies its fields before the offer is moved into Shared.
    json reply = {{"version", o.version},
                  {"currentVersion", config::kVersion},
                  {"body", o.notes},
                  {"date", o.date.empty() ? json(nullptr) : json(o.date)}};
    {
        // The offer is stored before the reply goes out, so the page can use the rid at once. It
        // displaces the former one: after checks with rids 1 and 2, an install with rid 1 is
        // refused.
        std::lock_guard lock(s->mu);
        int64_t rid = s->next_rid++;
        reply["rid"] = rid;
        s->offer.emplace(rid, std::move(o));
    }
    call->reply_ok(reply);
}

asio::awaitable<void> install_run(std::shared_ptr<Updater::Shared> s, command::CallPtr call, Offer offer,
                                  command::Channel events, std::chrono::milliseconds limit) {
    // Bytes reported by the installer but not yet sent to the page. The callbacks below share it
    // by reference.
    uint64_t gathered = 0;
    InstallEvents ev;
    ev.started = [&](std::optional<uint64_t> length) {
        json data = {{"contentLength", length ? json(*length) : json(nullptr)}};
        events.send({{"event", "Started"}, {"data", data}});
    };
    auto flush = [&] {
        // Skipping zero avoids an empty Progress message when finished follows right after a
        // flush.
        if (gathered == 0) return;
        events.send({{"event", "Progress"}, {"data", {{"chunkLength", gathered}}}});
        gathered = 0;
    };
    // Four chunks of 16384 bytes reach 65536 and go out as one message; a single chunk of 70000 is
    // sent whole.
    ev.progress = [&](uint64_t n) {
        gathered += n;
        if (gathered >= kProgressStep) flush();
    };
    ev.finished = [&] {
        // The remainder below the step goes out before Finished, so the chunk lengths add up to
        // all bytes reported.
        flush();
        events.send({{"event", "Finished"}});
    };
    auto work = [&]() -> Status {
        try {
            return update_install(offer, s->trust, s->program, ev, limit);
        } catch (const std::exception& e) {
            return AppError::message(std::string("the update failed unexpectedly: ") + e.what());
        }
    };
    Status r = co_await command::run_blocking(work);
    {
        // Cleared after success and failure alike, and before the reply, so that a page that has
        // its answer can start another install.
        std::lock_guard lock(s->mu);
        s->installing = false;
    }
    if (!r.ok()) {
        spdlog::warn("update to {} not installed: {}", offer.version, r.error().display());
        co_return call->reply_err(r.error().display());
    }
    spdlog::info("update to {} installed at {}", offer.version, s->program.string());
    call->reply_ok(nullptr);
}

}  // namespace

bool Updater::handle(const command::CallPtr& call) {
    const std::string& name = call->cmd();
    const bool check = name == "plugin:updater|check";
    // False is returned only here, before the arguments are read. For its own two commands
    // handle() returns true even when the call is refused, because a reply has been given.
    if (!check && name != "plugin:updater|download_and_install") return false;
    try {
        command::Args a(*call);
        if (check) {
            auto limit = limit_of(a, kCheckLimit);
            asio::co_spawn(ex_, check_run(s_, call, limit), asio::detached);
            return true;
        }
        // All arguments are read before installing is set: an argument error then leaves no
        // install marked as running.
        auto rid = a.req<int64_t>("rid");
        command::Channel events = a.channel("onEvent");
        auto limit = limit_of(a, kInstallLimit);
        Offer offer;
        {
            std::lock_guard lock(s_->mu);
            if (!s_->offer || s_->offer->first != rid) {
                call->reply_err("this update is no longer on offer; check for updates again");
                return true;
            }
            if (s_->installing) {
                call->reply_err("an update is already being installed");
                return true;
            }
            // Set under the same lock as the tests above, so two calls cannot both pass them. The
            // offer is copied, so a later check cannot change what this install works on.
            s_->installing = true;
            offer = s_->offer->second;
        }
        asio::co_spawn(ex_, install_run(s_, call, std::move(offer), std::move(events), limit), asio::detached);
    } catch (const command::ArgError& e) {
        call->reply_err(e.what());
    }
    return true;
}

}  // namespace zuv::update
