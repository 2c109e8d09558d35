/*
 * Sends one JSON document to the platform and hands back the parsed JSON answer. platform_request
 * takes a token from access_token_get, runs platform_post on the blocking pool and then judges the
 * status. platform_post fails only when the exchange itself failed, so a 401 or a 500 comes back
 * as an ordinary answer. The token cache in AuthState is shared with the session code.
 */
#include "auth/requests.hpp"

#include <chrono>

#include <spdlog/spdlog.h>

#include "auth/http.hpp"
#include "auth/records.hpp"
#include "auth/session.hpp"
#include "command/co.hpp"
#include "command/runtime.hpp"
#include "lib/json.hpp"

using nlohmann::json;

namespace zuv::auth {

namespace {

constexpr std::chrono::milliseconds kRequestLimit{90'000};

}  // namespace

// path goes into the address as given, so it must already be fit for a URL.
Result<PlatformAnswer> platform_post(const std::string& token, const std::string& path, const json& body) {
    const std::string url = platform_base_url() + "/api/" + path + "?client_id=" + kClientId;
    // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead.
    const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    HttpExchange x =
        http_post(url, {"Authorization: Bearer " + token, "Content-Type: application/json"}, text, kRequestLimit);
    switch (x.failed) {
        case HttpExchange::Failed::None: break;
        case HttpExchange::Failed::Send:
            return AppError::message("Couldn't reach the platform server. Check your internet connection. (" + x.error +
                                     ")");
        case HttpExchange::Failed::Client:
        case HttpExchange::Failed::Body: return AppError::message(x.error);
    }
    spdlog::info("platform {} answered {}", path, x.status);
    return PlatformAnswer{x.status, std::move(x.body)};
}

std::string platform_failure_text(uint16_t status, const std::string& body) {
    auto read = json_read(body);
    // An error_description that isn't a string, say the number 5, is passed over for the status
    // sentence.
    if (read.ok() && read->is_object()) {
        auto it = read->find("error_description");
        if (it != read->end() && it->is_string()) return shown_text(it->get<std::string>());
    }
    return "The platform server answered " + std::to_string(status) + ". Please try again in a moment.";
}

// path and body are held by reference across every suspension, so the caller must keep both alive
// until the result arrives.
boost::asio::awaitable<Result<json>> platform_request(state::AuthState& auth, const std::string& path,
                                                      const json& body) {
    ZUV_CO_ASSIGN(std::string token, co_await access_token_get(auth));
    Result<PlatformAnswer> first = co_await command::run_blocking([&] { return platform_post(token, path, body); });
    ZUV_CO_ASSIGN(PlatformAnswer answer, std::move(first));
    if (answer.status == 401) {
        // The token went stale: forget it, refresh once and send the same body again; never a third time.
        auth.token_cache_clear();
        // With the cache cleared, this call can't simply hand back the cached token that was
        // refused.
        ZUV_CO_ASSIGN(std::string again, co_await access_token_get(auth));
        Result<PlatformAnswer> second =
            co_await command::run_blocking([&] { return platform_post(again, path, body); });
        ZUV_CO_ASSIGN(answer, std::move(second));
    }
    // A second 401 falls through to the failure text.
    if (answer.status == 200) {
        auto read = json_read(answer.body);
        if (!read.ok()) co_return std::move(read).error();
        co_return std::move(read).value();
    }
    co_return AppError::message(platform_failure_text(answer.status, answer.body));
}

}  // namespace zuv::auth
