// The records of the account: the signed-in user, the saved session, the token endpoint's answers and the
// status the sign-in commands answer. The readers are strict: members in any order, other members ignored,
// a member given twice or any text after the value a read failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace zuv::auth {

struct Account {
    std::string id;
    std::string name;
    std::string email;
    std::optional<std::string> image;  // the address of the user's picture
    bool operator==(const Account&) const = default;
};

// The saved session.
struct Stored {
    std::string refresh_token;
    Account account;
};

// The token endpoint's status 200 answer.
struct TokenResponse {
    std::string access_token;
    uint64_t expires_in = 0;
    std::string refresh_token;
    Account user;
};

// A refusal's body.
struct OAuthError {
    std::string error;
    std::optional<std::string> error_description;
};

struct AuthStatus {
    bool signed_in = false;
    std::optional<Account> account;
    std::optional<std::string> message;

    static AuthStatus signed_out() { return {}; }
    static AuthStatus of(const Stored& s) { return {true, s.account, std::nullopt}; }
};

// A text from the platform as the user may see it: at most kShownTextMax bytes, cut at a character's
// boundary and marked with "…" when it was longer.
inline constexpr size_t kShownTextMax = 400;
std::string shown_text(std::string_view text);

// Each fails with a Json error: the reader's "bad JSON: …" or the shape, "missing field `user.email`".
Result<Account> account_read(std::string_view text);
Result<Stored> stored_read(std::string_view text);
Result<TokenResponse> token_response_read(std::string_view text);
Result<OAuthError> oauth_error_read(std::string_view text);

// Members in their documented order: id, name, email, image (null when none).
nlohmann::ordered_json to_json(const Account& a);
// refresh_token, account; written compact by stored_text.
nlohmann::ordered_json to_json(const Stored& s);
std::string stored_text(const Stored& s);
// signedIn, account, message.
nlohmann::ordered_json to_json(const AuthStatus& s);

}  // namespace zuv::auth
