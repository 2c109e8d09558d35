// The saved session and its access tokens: the platform's address, the token endpoint, the session in the
// Secret Service and the token cache. Blocking functions (the credential store, HTTP) belong on the blocking
// pool; the coroutines put them there themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "auth/records.hpp"
#include "lib/result.hpp"
#include "state/auth.hpp"

namespace zuv::auth {

inline constexpr const char* kClientId = "zuv";
inline constexpr const char* kStoreService = "com.talvor.zuv";
inline constexpr const char* kStoreUser = "talvor-session";

// ZUV_PLATFORM_URL when set and valid UTF-8 (even empty), else the built-in address; every trailing '/'
// removed.
std::string platform_base_url();

// Unix time in whole seconds, and now + expires_in saturating at the largest value instead of wrapping.
uint64_t unix_seconds_now();
uint64_t expires_at_of(uint64_t now, uint64_t expires_in);

struct PostAnswer {
    uint16_t status = 0;
    std::string body;
};

// POST of the compact JSON of `value` (keys sorted) to base + path, 20 s limit; a failure is the client's
// error text. Blocking.
Result<PostAnswer> auth_post(const std::string& path, const nlohmann::json& value);

struct TokenResult {
    enum class Kind { Issued, Rejected, Failed };
    Kind kind = Kind::Failed;
    TokenResponse issued;
    std::string text;  // the refusal, or why there was no usable answer
    // Failed, yet the server answered (a status of 500 or more, an unreadable 200): `text` is then a whole
    // sentence for the user that says what it answered; otherwise there was no answer at all.
    bool answered = false;
};

// The token endpoint. Blocking.
TokenResult token_request(const nlohmann::json& body);
nlohmann::json refresh_body(const std::string& refresh_token);

// The saved session, or none for any problem. Blocking.
std::optional<Stored> session_load();
// Stores the answer's session and then caches its access token. Blocking.
Result<Stored> session_save(state::AuthState& auth, const TokenResponse& answer);
// Every failure ignored. Blocking.
void session_delete();

// A usable access token: from the cache, else by one refresh under the refresh lock.
boost::asio::awaitable<Result<std::string>> access_token_get(state::AuthState& auth);
// Checks the saved session with the platform (always a refresh).
boost::asio::awaitable<Result<AuthStatus>> auth_status(state::AuthState& auth);
// Revokes the saved refresh token (the outcome ignored), deletes the session and clears the cache.
boost::asio::awaitable<void> auth_sign_out(state::AuthState& auth);

// From the saved session alone; nothing sent. Blocking.
AuthStatus auth_status_saved();
std::optional<std::string> saved_account_id();

}  // namespace zuv::auth
