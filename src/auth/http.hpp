// One HTTP POST (over http/transfer), blocking: for the blocking pool only. http and https only, TLS verified,
// no redirects followed, the system's proxy variables honoured, the user agent "Zuv/0.1.0". Nothing it
// sends or receives is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zuv::auth {

struct HttpExchange {
    enum class Failed { None, Client, Send, Body };
    Failed failed = Failed::None;  // where it went wrong: making the client, before the answer's head, in its body
    std::string error;             // the client's one-line description of the failure
    uint16_t status = 0;
    std::string body;
    bool ok() const { return failed == Failed::None; }
};

// `headers` are whole header lines ("Content-Type: application/json"); `limit` covers connecting, sending
// and reading the whole body.
HttpExchange http_post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                       std::chrono::milliseconds limit);

}  // namespace zuv::auth
