// The loopback server's own parts, shared by its translation units (server.cpp: connections, the page and
// the bridge's upgrade; server_ws.cpp: a page's WebSocket; server_files.cpp: media files and raw calls posted
// over HTTP). Split so that the heavy coroutine code compiles side by side; nothing outside src/shell
// includes it.
#pragma once

#include "shell/server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>

#include <spdlog/spdlog.h>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "lib/json.hpp"
#include "shell/http_rules.hpp"

namespace zuv::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

inline constexpr const char* kCookieName = "zuv_session";
inline constexpr const char* kLaunchPath = "/__launch";
inline constexpr const char* kRawCallPrefix = "/ipc/";  // POST /ipc/<command>: one raw call, its body the request's
inline constexpr size_t kMaxWsMessage = 512ull << 20;   // raw frames up to 8K RGBA fit
inline constexpr size_t kMaxWsText = 64ull << 20;       // the largest document, chat or settings text is far below
inline constexpr size_t kReadPiece = 1ull << 20;
inline constexpr size_t kFirstRead = 16 * 1024;       // a call, a short raw call or a raw body's start in one read
inline constexpr size_t kTrustedFrame = 64ull << 20;  // a frame's announced length taken at its word up to this
inline constexpr size_t kChunk = 256 * 1024;

// ---- WebSocket session -------------------------------------------------------------------------------

class WsSession : public Peer, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket&& socket, Server::Impl& server, command::Caller caller)
            : ws_(std::move(socket)), server_(server), caller_(std::move(caller)) {}

    asio::awaitable<void> run(http::request<http::string_body> req);

    bool send_text(std::string text) override { return enqueue(Outgoing{false, std::move(text), {}}); }
    bool send_binary(std::string header, const Bytes& body) override {
        return send_binary_owned(std::move(header), Bytes(body));
    }
    // The length prefix and header in one piece, the body as it is: both go out in one frame and one write.
    bool send_binary_owned(std::string header, Bytes&& body) override {
        return enqueue(Outgoing{true, binary_prefix(header), std::move(body)});
    }
    bool is_open() const override { return open_.load(); }
    asio::any_io_executor executor() { return ws_.get_executor(); }
    void close() {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        });
    }

private:
    struct Outgoing {
        bool binary = false;
        std::string head;  // a text message, or a binary frame's prefix and header
        Bytes body;        // a binary frame's payload
    };

    // The queue is shared with every thread that answers; only the strand writes. A message sent while the
    // connection is idle starts its write at once: in place when the sender is on the strand already (a call
    // answered while its message is handled), else with one hand-over to it. Messages leave in the order
    // they were queued.
    bool enqueue(Outgoing out) {
        {
            std::lock_guard lk(out_mu_);
            if (!open_.load()) return false;
            out_.push_back(std::move(out));
            if (writing_) return true;
            writing_ = true;
        }
        asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
        return true;
    }
    // On the strand, with writing_ set: writes the queue's front, and so on until the queue is empty.
    void write_next() {
        {
            std::lock_guard lk(out_mu_);
            if (out_.empty()) {
                writing_ = false;
                return;
            }
            current_ = std::move(out_.front());
            out_.pop_front();
        }
        ws_.binary(current_.binary);
        const std::array<asio::const_buffer, 2> pieces{asio::buffer(current_.head), asio::buffer(current_.body)};
        ws_.async_write(pieces, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->current_ = Outgoing{};
            if (ec) {
                self->open_ = false;
                std::lock_guard lk(self->out_mu_);
                self->out_.clear();
                self->writing_ = false;
                return;
            }
            self->write_next();
        });
    }
    template <class Buffer>
    asio::awaitable<void> read_rest(Buffer& buf, size_t cap, beast::error_code& ec);
    void handle_text(std::string_view text);
    void handle_binary(std::string_view header_text, json header, std::optional<DuplicateKey> duplicate, Bytes body,
                       uint64_t body_length);
    asio::awaitable<uint64_t> drain_message(beast::error_code& ec);
    asio::awaitable<void> watch_idle(std::chrono::steady_clock::duration idle);
    // After every read, and on every ping or pong the page sends: what the idle watch goes by.
    void heard() { heard_ = std::chrono::steady_clock::now(); }
    void refuse_unreadable(std::string_view text, const AppError& why);
    void dispatch(int64_t id, std::string cmd, json args, Bytes body, std::map<std::string, std::string> headers,
                  std::optional<DuplicateKey> duplicate, std::optional<uint64_t> raw_length = std::nullopt);

    websocket::stream<beast::tcp_stream> ws_;
    Server::Impl& server_;
    const command::Caller caller_;  // every call of this page comes from here
    std::mutex out_mu_;
    std::deque<Outgoing> out_;  // guarded by out_mu_
    bool writing_ = false;      // guarded by out_mu_: a write is under way or handed to the strand
    Outgoing current_;          // the message being written; strand only
    std::atomic<bool> open_{false};
    // The idle watch, strand only. Its timer moves when it fires, never per read: a read only notes the time.
    std::chrono::steady_clock::time_point heard_ = std::chrono::steady_clock::now();
    asio::steady_timer idle_{ws_.get_executor()};
};

// The page's side of one raw call posted over HTTP: its answer, the first reply the call sends, handed to
// the request's coroutine, which writes it as the response. Channel messages have no way back here.
class PostPeer : public Peer {
public:
    struct Answer {
        bool raw = false;
        std::string text;  // the reply's JSON, {"id":…,"ok":…} or {"id":…,"err":…}
        Bytes body;        // a raw reply's bytes
    };
    explicit PostPeer(asio::any_io_executor ex) : answer(ex, 1) {}

    bool send_text(std::string text) override {
        if (text.rfind("{\"channel\":", 0) == 0) return false;
        return deliver(Answer{false, std::move(text), {}});
    }
    bool send_binary(std::string header, const Bytes& body) override {
        return send_binary_owned(std::move(header), Bytes(body));
    }
    bool send_binary_owned(std::string, Bytes&& body) override { return deliver(Answer{true, {}, std::move(body)}); }
    bool is_open() const override { return !answered_.load(); }

    asio::experimental::concurrent_channel<void(boost::system::error_code, Answer)> answer;

private:
    bool deliver(Answer a) {
        if (answered_.exchange(true)) return false;
        return answer.try_send(boost::system::error_code{}, std::move(a));
    }
    std::atomic<bool> answered_{false};
};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(asio::any_io_executor ex, ServerOptions o, AssetScope& s)
            : ex(ex), options(std::move(o)), scope(s), acceptor(ex) {}

    asio::any_io_executor ex;
    ServerOptions options;
    AssetScope& scope;
    tcp::acceptor acceptor;
    uint16_t port = 0;
    std::string secret = random_hex(32);
    std::string session = random_hex(32);
    std::atomic<bool> launch_used{false};
    std::mutex sessions_mu;
    std::vector<std::weak_ptr<WsSession>> sessions;
    std::atomic<bool> stopped{false};

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string origin() const { return "http://" + host(); }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> http_session(tcp::socket socket);
    asio::awaitable<bool> http_answer(beast::tcp_stream& stream, http::request<http::string_body> req);
    asio::awaitable<bool> launch_answer(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                        const std::string& query);
    asio::awaitable<bool> bridge_open(beast::tcp_stream& stream, http::request<http::string_body> req);
    asio::awaitable<bool> serve_page(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                     const std::string& path);
    asio::awaitable<bool> serve_asset(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                      const std::string& target);
    asio::awaitable<bool> serve_raw_call(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         http::request_parser<http::string_body>& head, std::string cmd);

    void add_session(const std::shared_ptr<WsSession>& s) {
        std::lock_guard lk(sessions_mu);
        std::erase_if(sessions, [](auto& w) { return w.expired(); });
        sessions.push_back(s);
    }
};

// ---- HTTP answers ---------------------------------------------------------------------------------------

template <class Body>
void common_headers(http::response<Body>& res) {
    res.set(http::field::server, "zuv");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
}

inline http::response<http::string_body> text_response(http::status status, unsigned version, bool keep_alive,
                                                       const std::string& text) {
    http::response<http::string_body> res{status, version};
    common_headers(res);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(keep_alive);
    res.body() = text;
    res.prepare_payload();
    return res;
}

}  // namespace zuv::shell
