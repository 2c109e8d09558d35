// Browser sign-in: the authorization-code flow with PKCE (S256). The authorize page opens in the default
// browser; the browser's redirect comes back to a short-lived listener on 127.0.0.1; the code is exchanged
// at the token endpoint and the session saved.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "auth/records.hpp"
#include "command/host.hpp"
#include "lib/result.hpp"
#include "state/auth.hpp"

namespace zuv::auth {

// What the browser's redirect carried; each absent when the query has no such key.
struct CallbackAnswer {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
    bool operator==(const CallbackAnswer&) const = default;
};

// base64url without padding of `n` bytes from the system's secure random source.
std::string random_token(size_t n);
std::string base64url(std::string_view bytes);
// base64url (no padding) of the SHA-256 of the verifier.
std::string pkce_challenge(std::string_view verifier);
// A-Z a-z 0-9 - . _ ~ kept; every other byte as %XX (upper case).
std::string percent_encode(std::string_view text);
// One request line; none when it is not a callback.
std::optional<CallbackAnswer> callback_parse(std::string_view line);

// The listener's answers, byte for byte.
std::string not_found_response();
std::string page_signed_in();
std::string page_cancelled();
std::string callback_response(const std::string& page);
// The page the browser gets: "Signed in to Zuv" only for an answer the sign-in will take (the state
// matches, no error, a code present); otherwise the cancelled page.
const std::string& callback_page_for(const CallbackAnswer& a, const std::string& expected_state);

// Serves the listener's connections one at a time until one carries a callback. Each connection gets one
// read of at most 8192 bytes, given up after `read_deadline` (an idle connection never stalls the rest).
boost::asio::awaitable<Result<CallbackAnswer>> sign_in_callback_server(boost::asio::ip::tcp::acceptor& listener,
                                                                       const std::string& expected_state,
                                                                       std::chrono::milliseconds read_deadline);

struct SignInOptions {
    std::chrono::milliseconds limit{300'000};        // the wait for the browser
    std::chrono::milliseconds read_deadline{2'000};  // one callback connection's read
    // Opens the authorize address; the default starts `xdg-open` with the address as its one argument.
    std::function<boost::asio::awaitable<Status>(const std::string& url)> open_browser;
};

// The whole sign-in; the answer is the signed-in status of the new session.
boost::asio::awaitable<Result<AuthStatus>> auth_sign_in(command::Host& app, state::AuthState& auth,
                                                        SignInOptions options = {});

// The device name sent with the exchange: COMPUTERNAME, else HOSTNAME, each when set and valid UTF-8.
std::optional<std::string> device_name();

}  // namespace zuv::auth
