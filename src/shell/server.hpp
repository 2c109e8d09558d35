// The loopback server the web view talks to: the embedded interface over HTTP, media files under /asset/,
// and one WebSocket per page at /ipc for calls, replies, channel messages and window events.
// Beast stays inside the server's own files (server_parts.hpp and the three beside it); this header is plain.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json_fwd.hpp>

#include "shell/http_rules.hpp"
#include "shell/scope.hpp"
#include "shell/wire.hpp"

namespace zuv::shell {

struct Page {
    std::vector<uint8_t> body;
    std::string content_type;
};

// A file kept compressed, served as it is stored to a client that accepts its encoding.
struct EncodedPage {
    std::span<const uint8_t> body;  // must stay alive as long as the server
    std::string content_type;
};

struct ServerOptions {
    uint16_t port = 0;                       // 0: the system picks one
    std::vector<std::string> extra_origins;  // further page origins allowed to open /ipc (development)
    // The interface's files: the page for a request path, or nothing.
    std::function<std::optional<Page>(const std::string& path)> pages;
    // The same files as their stored brotli streams, for clients that accept "br"; pages serves the others.
    std::function<std::optional<EncodedPage>(const std::string& path)> brotli_pages;
    // Every call from a page; runs on a server thread and must not block.
    std::function<void(CallPtr)> on_call;
    // The largest raw body a command takes, asked when a binary message's header has arrived (on a server
    // thread; must not block); nothing: the message's own cap. A body past it is dropped while it is read,
    // and the call arrives with an empty body and its length (Call::body_length).
    std::function<std::optional<uint64_t>(const std::string& cmd, const std::map<std::string, std::string>& headers)>
        body_limit;
    // Where the pages' connections run once upgraded (their reads, writes and idle watch): the bridge's own
    // context of one thread, so that a call read there and answered by a task started there crosses no
    // thread. Empty: they stay on the server's executor.
    boost::asio::any_io_executor bridge;
    // A page's connection that stays silent this long is dropped: after half of it the server pings, and
    // the pong (or any message) keeps the connection.
    std::chrono::milliseconds idle_timeout{std::chrono::minutes(5)};
};

class Server {
public:
    Server(boost::asio::any_io_executor ex, ServerOptions options, AssetScope& scope);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1 and starts accepting. Throws std::system_error when the port cannot be bound.
    void start();
    void stop();
    uint16_t port() const;
    std::string origin() const;
    // The one-time address that trades the launch secret for the session cookie. Hand it only to the window
    // (or, headless, to whoever asked for it).
    std::string launch_url() const;
    // Pushes {event, payload} to every connected page.
    void emit_event(const std::string& event, const nlohmann::json& payload);
    // Whether a page holds an open WebSocket now. Any thread.
    bool page_connected() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zuv::shell
