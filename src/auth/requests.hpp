// The authorised platform requests: the page's JSON document posted to "/api/<path>?client_id=zuv" with
// the access token, one retry after a 401, and every failure turned into one message for the user.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/result.hpp"
#include "state/auth.hpp"

namespace zuv::auth {

struct PlatformAnswer {
    uint16_t status = 0;
    std::string body;
};

// One exchange (90 s limit). Blocking.
Result<PlatformAnswer> platform_post(const std::string& token, const std::string& path, const nlohmann::json& body);

// The failure message of a status other than 200: the body's string "error_description", else
// "The platform server answered {status}. Please try again in a moment."
std::string platform_failure_text(uint16_t status, const std::string& body);

boost::asio::awaitable<Result<nlohmann::json>> platform_request(state::AuthState& auth, const std::string& path,
                                                                const nlohmann::json& body);

}  // namespace zuv::auth
