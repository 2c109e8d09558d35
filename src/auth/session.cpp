/*
 * Keeps the user signed in: the refresh token and account live in the credential store, the
 * short-lived access token only in AuthState's cache. A refresh runs session_load, refresh_body,
 * token_request and session_save in that order, and the coroutines hold refresh_lock around the
 * whole run so that two callers never spend or replace the same refresh token at once. An issued
 * answer replaces the session, a refusal deletes it, and a failure leaves it in place.
 */
#include "auth/session.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>

#include <spdlog/spdlog.h>

#include "auth/build_settings.hpp"
#include "auth/http.hpp"
#include "command/runtime.hpp"
#include "lib/text.hpp"
#include "platform/secret.hpp"

using nlohmann::json;

namespace zuv::auth {

namespace {

constexpr std::chrono::milliseconds kTokenLimit{20'000};
// Bounds each single call to the credential store, not the sum of them.
constexpr std::chrono::milliseconds kStoreLimit{3'000};
constexpr const char* kStoreLabel = "Zuv sign-in";

// utf8_lossy alters text only where it is malformed, so an unchanged result means valid UTF-8.
bool valid_utf8(std::string_view s) { return utf8_lossy(s) == s; }

}  // namespace

std::string platform_base_url() {
    const char* env = std::getenv("ZUV_PLATFORM_URL");
    // env is tested for null first, because a string_view can't be built from a null pointer.
    std::string base = env && valid_utf8(env) ? std::string(env) : std::string(kBuiltInPlatformUrl);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

uint64_t unix_seconds_now() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge time;
    // 0 is returned instead.
    return s.count() < 0 ? 0 : static_cast<uint64_t>(s.count());
}

uint64_t expires_at_of(uint64_t now, uint64_t expires_in) {
    constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
    // The test subtracts rather than adds, so it can't overflow itself: with now 10 below the top
    // and expires_in 20, 20 > 10 gives the top, while 1000 and 3600 give 4600.
    return expires_in > top - now ? top : now + expires_in;
}

Result<PostAnswer> auth_post(const std::string& path, const json& value) {
    const std::string body = value.dump(-1, ' ', false, json::error_handler_t::replace);
    HttpExchange x = http_post(platform_base_url() + path, {"Content-Type: application/json"}, body, kTokenLimit);
    // Only a failed exchange is an error here; the caller has to look at the status.
    if (!x.ok()) return AppError::message(x.error);
    return PostAnswer{x.status, std::move(x.body)};
}

json refresh_body(const std::string& refresh_token) {
    return json{{"client_id", kClientId}, {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}};
}

// Sorts the outcome into three kinds. out starts as Failed with answered false, so the early
// return for a missing answer sets only the text.
TokenResult token_request(const json& body) {
    TokenResult out;
    auto posted = auth_post("/api/desktop/token", body);
    if (!posted.ok()) {
        out.text = posted.error().detail();
        return out;
    }
    const PostAnswer& a = *posted;
    // Only the status goes to the log: the body carries tokens.
    spdlog::info("token endpoint answered {}", a.status);
    if (a.status == 200) {
        auto read = token_response_read(a.body);
        if (!read.ok()) {
            // The kind stays Failed, so an unreadable success doesn't cost the user the saved
            // session.
            out.answered = true;
            out.text = "The platform server's answer couldn't be read: " + read.error().display();
            return out;
        }
        out.kind = TokenResult::Kind::Issued;
        out.issued = std::move(read).value();
        return out;
    }
    // Every status below 500 except 200 counts as a refusal, a 404 as much as a 400, and the
    // refresh callers then delete the saved session.
    if (a.status < 500) {
        out.kind = TokenResult::Kind::Rejected;
        auto refusal = oauth_error_read(a.body);
        // The description is preferred to the error code; a body that isn't an OAuth error is
        // shown itself, shortened.
        if (refusal.ok())
            out.text = shown_text(refusal->error_description ? *refusal->error_description : refusal->error);
        else
            out.text = shown_text(a.body);
        return out;
    }
    // It answered: say what it answered, not that it could not be reached.
    out.answered = true;
    auto failure = oauth_error_read(a.body);
    const std::optional<std::string> description = failure.ok() ? failure->error_description : std::nullopt;
    // A 503 described as "busy" reads "The platform server answered 503: busy"; without a
    // description, or with an empty one, it ends in the advice to try again.
    out.text = "The platform server answered " + std::to_string(a.status) +
               (description && !description->empty() ? ": " + shown_text(*description)
                                                     : std::string(". Please try again in a moment."));
    return out;
}

std::optional<Stored> session_load() {
    auto secret = platform::secret_lookup(kStoreService, kStoreUser, kStoreLimit);
    if (!secret) return std::nullopt;
    auto read = stored_read(*secret);
    // An unreadable record counts as no session, so the user is asked to sign in rather than shown
    // a parse error.
    if (!read.ok()) return std::nullopt;
    return std::move(read).value();
}

// The store is written before the cache, so when the store fails the cache keeps what it had.
Result<Stored> session_save(state::AuthState& auth, const TokenResponse& answer) {
    Stored s{answer.refresh_token, answer.user};
    auto failure = platform::secret_store(kStoreService, kStoreUser, kStoreLabel, stored_text(s), kStoreLimit);
    if (failure) {
        if (failure->unreachable) return AppError::message("Can't use the system keyring: " + failure->text);
        return AppError::message("Couldn't save your sign-in: " + failure->text);
    }
    // The lifetime is counted from this moment, after the store call, not from when the server
    // issued the token.
    auth.token_cache_set({answer.access_token, expires_at_of(unix_seconds_now(), answer.expires_in)});
    return s;
}

void session_delete() { platform::secret_clear(kStoreService, kStoreUser, kStoreLimit); }

boost::asio::awaitable<Result<std::string>> access_token_get(state::AuthState& auth) {
    // The quick path takes no lock, so callers with a valid cached token never wait for a refresh.
    if (auto t = auth.token_cache_get(unix_seconds_now())) co_return *t;
    state::AsyncLock::Guard held = co_await auth.refresh_lock.lock();
    // Another caller may have refreshed while this one waited.
    if (auto t = auth.token_cache_get(unix_seconds_now())) co_return *t;
    // The lambda borrows auth by reference and the lock is held in the coroutine, so both last
    // until the blocking work is done.
    Result<std::string> out = co_await command::run_blocking([&]() -> Result<std::string> {
        auto session = session_load();
        if (!session) return AppError::message("Sign in to use AI features.");
        TokenResult r = token_request(refresh_body(session->refresh_token));
        switch (r.kind) {
            case TokenResult::Kind::Issued: {
                // The new refresh token is saved before the access token is handed out.
                ZUV_TRY(session_save(auth, r.issued));
                return r.issued.access_token;
            }
            case TokenResult::Kind::Rejected:
                spdlog::info("the platform refused the saved session; it is deleted");
                // Store and cache are cleared together; otherwise a cached token could outlive the
                // session it came from.
                session_delete();
                auth.token_cache_clear();
                return AppError::message("Your session has ended. Sign in again.");
            // Being offline or meeting a server error isn't a refusal, so the session stays for a
            // later try.
            case TokenResult::Kind::Failed: break;
        }
        if (r.answered) return AppError::message(r.text);
        return AppError::message("AI needs an internet connection. Couldn't reach the platform server: " + r.text);
    });
    co_return out;
}

// Goes past the cache on purpose: only a refresh shows whether the platform still accepts the
// session.
boost::asio::awaitable<Result<AuthStatus>> auth_status(state::AuthState& auth) {
    state::AsyncLock::Guard held = co_await auth.refresh_lock.lock();
    Result<AuthStatus> out = co_await command::run_blocking([&]() -> Result<AuthStatus> {
        auto session = session_load();
        if (!session) return AuthStatus::signed_out();
        TokenResult r = token_request(refresh_body(session->refresh_token));
        switch (r.kind) {
            case TokenResult::Kind::Issued: {
                ZUV_ASSIGN(Stored saved, session_save(auth, r.issued));
                return AuthStatus::of(saved);
            }
            case TokenResult::Kind::Rejected: {
                session_delete();
                auth.token_cache_clear();
                AuthStatus s;
                // signed_in stays false and the account empty; the message carries the platform's
                // reason.
                s.message = r.text;
                return s;
            }
            case TokenResult::Kind::Failed: break;
        }
        // Without a verdict from the platform the saved account is still reported as signed in, so
        // going offline doesn't look like a sign-out.
        return AuthStatus::of(*session);
    });
    co_return out;
}

boost::asio::awaitable<void> auth_sign_out(state::AuthState& auth) {
    // Waiting for the lock keeps a refresh under way from saving a new session after the deletion.
    state::AsyncLock::Guard held = co_await auth.refresh_lock.lock();
    co_await command::run_blocking([&] {
        // The revoke comes before the deletion because it needs the stored token. Without a
        // readable session nothing is sent, yet the deletion still runs.
        if (auto session = session_load()) {
            auto revoked = auth_post("/api/desktop/revoke", json{{"refresh_token", session->refresh_token}});
            spdlog::info("revoke: {}", revoked.ok() ? "answered " + std::to_string(revoked->status) : "no answer");
        }
        session_delete();
        auth.token_cache_clear();
    });
}

// Takes no lock and asks no server, so it can report a session that the platform has already
// ended.
AuthStatus auth_status_saved() {
    auto s = session_load();
    return s ? AuthStatus::of(*s) : AuthStatus::signed_out();
}

std::optional<std::string> saved_account_id() {
    auto s = session_load();
    if (!s) return std::nullopt;
    return s->account.id;
}

}  // namespace zuv::auth
