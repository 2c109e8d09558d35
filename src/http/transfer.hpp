// One HTTP exchange through libcurl, blocking: for the blocking pool only. What every client of the program
// shares: the handle and its set-up (TLS verified, no signals, the protocols and the redirect policy the
// client names), the time limits, a proxy-free direct connection pinned to one checked address, request
// headers and a POST body, the answer's head and body handed to the client as they come, cancellation, the
// answer's status and the failure's one-line text. What a client allows (schemes, hosts, sizes), what it
// keeps of the body and what it says of a failure stay the client's. Nothing it sends or receives is logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::http {

inline constexpr const char* kUserAgent = "Zuv/0.1.0";
inline constexpr const char* kClientNotMade = "the HTTP client could not be made";

// The request goes to exactly `address` (a numeric IPv4 or IPv6 address, no brackets) and `address_port`
// for the URL's `host` and `port`: no socket to anywhere else is ever opened, whatever the client makes of
// the address text.
struct Pin {
    std::string host;
    uint16_t port = 0;
    std::string address;
    uint16_t address_port = 0;
};

struct Request {
    std::string url;
    const char* protocols = "http,https";
    // 0: a redirect is the answer, as it stands; n: at most n followed, only to `redirect_protocols`.
    long max_redirects = 0;
    const char* redirect_protocols = "http,https";
    const char* user_agent = kUserAgent;
    std::chrono::milliseconds timeout{0};          // the whole exchange; 0: none
    std::chrono::milliseconds connect_timeout{0};  // 0: the client's own (300 s)
    // Fewer than `low_speed_bytes` a second for `low_speed_time` ends the exchange; 0: no such limit.
    long low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
    bool fail_on_error = false;  // an answer of 400 or more fails the exchange (Outcome::http_error)
    bool direct = false;         // no proxy, whatever the environment names
    std::optional<Pin> pin;
    std::vector<std::string> headers;      // whole lines: "Content-Type: application/json"
    std::optional<std::string_view> post;  // POST this body (no interim answer asked for); else GET
    // Asked before each step of the exchange, at least every 100 ms: true ends it as cancelled.
    std::function<bool()> cancelled;

    // Each header line of every answer (interim ones and redirects too), as sent, its line end included;
    // the status lines too, but not the empty line that ends a head.
    std::function<void(std::string_view line)> on_header;
    // The end of a head, with that answer's status; false stops the exchange.
    std::function<bool(long status)> on_head_end;
    // A piece of a body (of whichever answer is coming); false stops the exchange.
    std::function<bool(std::string_view chunk)> on_body;
};

struct Outcome {
    bool made = true;  // false: the client could not be made; nothing was sent
    bool cancelled = false;
    bool ok = false;          // the exchange ran to its end (whatever the status)
    bool http_error = false;  // with fail_on_error: ended on the answer's status
    long status = 0;          // the last answer's status; 0 when none came
    std::string error;        // when not ok: the client's one-line description
};

// One exchange: `run` once per object. The handle lives as long as the object, so the answer's status and
// length can be read in the handlers and after `run`.
class Transfer {
public:
    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Outcome run(const Request& request);

    long status() const;                     // the answer coming now (0: none yet)
    std::optional<uint64_t> length() const;  // its Content-Length, when it has one

private:
    void* easy_;
};

// Appends `chunk` to `into` unless that would make it longer than `cap` bytes (then false, nothing added).
bool append_capped(std::string& into, std::string_view chunk, size_t cap);

// Writes all of `data` to `fd`, again after an interruption: 0, or the errno of the failure.
int write_all(int fd, const char* data, size_t n);

}  // namespace zuv::http
