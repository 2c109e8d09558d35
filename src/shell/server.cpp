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

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace zuv::shell {

namespace {

constexpr const char* kCookieName = "zuv_session";
constexpr const char* kLaunchPath = "/__launch";
constexpr const char* kRawCallPrefix = "/ipc/";  // POST /ipc/<command>: one raw call, its body the request's
constexpr size_t kMaxWsMessage = 512ull << 20;   // raw frames up to 8K RGBA fit
constexpr size_t kMaxWsText = 64ull << 20;       // the largest document, chat or settings text is far below
constexpr size_t kReadPiece = 1ull << 20;
constexpr size_t kFirstRead = 16 * 1024;       // a call, a short raw call or a raw body's start in one read
constexpr size_t kTrustedFrame = 64ull << 20;  // a frame's announced length taken at its word up to this
constexpr size_t kChunk = 256 * 1024;

}  // namespace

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

// Reads the rest of the current message onto the end of `buf`, straight into its storage: each step grows it
// to what the frame still holds (so a raw body is read into one allocation), at most `cap` bytes in all;
// past the cap it stops with the buffer one piece beyond it.
namespace {

// A binary message's request headers, names in lower case; values that are not text are left out.
std::map<std::string, std::string> binary_headers(const json& header) {
    std::map<std::string, std::string> headers;
    if (header.contains("headers") && header["headers"].is_object()) {
        for (auto& [k, v] : header["headers"].items()) {
            if (!v.is_string()) continue;
            std::string key = k;
            for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            headers[key] = v.get<std::string>();
        }
    }
    return headers;
}

// A call's id is a signed 64-bit integer: one past that range would come back as another number, so the
// message is refused as a bad one, as one without an id is.
bool names_call(const json& header) {
    return header.is_object() && header.contains("id") && json_int64(header["id"]) && header.contains("cmd") &&
           header["cmd"].is_string();
}

}  // namespace

// Reads what is left of the current message without keeping it; answers its length.
asio::awaitable<uint64_t> WsSession::drain_message(beast::error_code& ec) {
    uint64_t dropped = 0;
    std::vector<uint8_t> scratch(kFirstRead);
    while (!ws_.is_message_done()) {
        dropped += co_await ws_.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
        heard();
        if (ec) break;
    }
    co_return dropped;
}

// While a large frame comes in, the socket wakes its reader only once a good piece of it has arrived
// (SO_RCVLOWAT), so a body is read in a few large reads rather than in as many small ones as the
// peer's segments make. The mark never exceeds what the current frame still has to deliver (its
// remaining length; Beast serves what it holds already before it reads the socket), so the last piece
// is never waited for in vain; it is back at one byte before anything else is read.
class LowWaterMark {
public:
    explicit LowWaterMark(tcp::socket& socket) : socket_(socket) {}
    ~LowWaterMark() { set(1); }
    void follow(size_t frame_left) { set(frame_left >= kLowWaterFrom ? int(std::min(frame_left, kLowWaterMost)) : 1); }

private:
    static constexpr size_t kLowWaterFrom = 256 * 1024;
    static constexpr size_t kLowWaterMost = 1024 * 1024;
    void set(int bytes) {
        if (bytes == now_) return;
        beast::error_code ec;
        socket_.set_option(asio::socket_base::receive_low_watermark(bytes), ec);
        now_ = ec ? now_ : bytes;
    }
    tcp::socket& socket_;
    int now_ = 1;
};

template <class Buffer>
asio::awaitable<void> WsSession::read_rest(Buffer& buf, size_t cap, beast::error_code& ec) {
    size_t filled = buf.size();
    LowWaterMark mark(beast::get_lowest_layer(ws_).socket());
    while (!ws_.is_message_done() && filled <= cap) {
        mark.follow(ws_.read_size_hint(1));  // between frames: 1
        if (filled == buf.size()) {
            // Trust the frame's own length only up to a bound, so a frame that announces much and sends
            // little cannot make us commit its whole size; beyond it the buffer doubles.
            const size_t hint = ws_.read_size_hint(kReadPiece);
            const size_t step = std::max(std::min(hint, kTrustedFrame), std::min(filled, hint));
            buf.resize(filled + std::min(step, cap + 1 - filled));
        }
        const size_t n = co_await ws_.async_read_some(asio::buffer(buf.data() + filled, buf.size() - filled),
                                                      asio::redirect_error(asio::use_awaitable, ec));
        heard();
        filled += n;
        if (ec) break;
    }
    buf.resize(filled);
}

// A silent page is pinged after half the idle time and dropped when it stays silent for the other half, as
// Beast's own idle timeout does; but Beast re-arms its timer on every read (a timer system call and a
// cancelled wait's completion per message), where this timer is set only when it fires: to half the idle
// time past the last thing heard, or past the ping.
asio::awaitable<void> WsSession::watch_idle(std::chrono::steady_clock::duration idle) {
    auto self = shared_from_this();
    const auto half = idle / 2;
    std::optional<std::chrono::steady_clock::time_point> pinged;
    for (;;) {
        idle_.expires_at((pinged ? *pinged : heard_) + half);
        beast::error_code ec;
        co_await idle_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !open_) co_return;
        const auto now = std::chrono::steady_clock::now();
        if (pinged && heard_ >= *pinged) pinged.reset();  // answered, or a message came
        if (!pinged) {
            if (now - heard_ < half) continue;  // heard since the timer was set: wait half past that
            pinged = now;
            ws_.async_ping({}, [self](beast::error_code) {});
            continue;
        }
        if (now - *pinged < half) continue;
        // No answer for the whole idle time: the page is gone; the read fails and the session ends.
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
    }
}

asio::awaitable<void> WsSession::run(http::request<http::string_body> req) {
    auto self = shared_from_this();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    ws_.set_option(timeouts);  // the opening and closing handshakes keep Beast's time limit
    ws_.read_message_max(kMaxWsMessage);
    // A message goes out as one frame, written with its header in one gather write.
    ws_.auto_fragment(false);
    beast::error_code ec;
    co_await ws_.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // The idle time is watched by watch_idle, so no read re-arms Beast's timer.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
    open_ = true;
    heard();
    server_.add_session(self);
    asio::co_spawn(ws_.get_executor(), watch_idle(server_.options.idle_timeout), asio::detached);
    std::string first;
    for (;;) {
        // One read takes a small message whole; its first bytes tell a text message from a binary frame and
        // hold the frame's header length.
        first.resize(kFirstRead);
        const size_t got =
            co_await ws_.async_read_some(asio::buffer(first), asio::redirect_error(asio::use_awaitable, ec));
        heard();
        first.resize(got);
        if (ec) break;
        if (ws_.got_text()) {
            // Piece by piece against the cap: a text message past it ends the connection ("message too big")
            // before it is all in memory; raw bodies keep the larger cap of the whole message.
            std::string text = std::move(first);
            co_await read_rest(text, kMaxWsText, ec);
            if (ec) break;
            if (text.size() > kMaxWsText) {
                co_await ws_.async_close(websocket::close_reason(websocket::close_code::too_big, "message too big"),
                                         asio::redirect_error(asio::use_awaitable, ec));
                break;
            }
            handle_text(text);
            continue;
        }
        while (first.size() < 4 && !ws_.is_message_done()) {
            std::array<char, 4> more{};
            const size_t n = co_await ws_.async_read_some(asio::buffer(more.data(), 4 - first.size()),
                                                          asio::redirect_error(asio::use_awaitable, ec));
            heard();
            first.append(more.data(), n);
            if (ec) break;
        }
        if (ec) break;
        if (first.size() < 4) continue;  // no room for the header's length: not a frame of ours
        const auto* p = reinterpret_cast<const uint8_t*>(first.data());
        const uint32_t n = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        std::string header = first.substr(4, n);
        Bytes body;
        if (first.size() - 4 > n) {
            // The first read reached into the body: those few bytes begin it.
            body.assign(first.begin() + 4 + n, first.end());
        } else {
            co_await read_rest(header, n, ec);  // the header and at most one byte beyond it
            if (ec) break;
            if (header.size() < n) continue;  // the header runs past the message: not a frame of ours
            if (header.size() > n) {
                body.assign(header.begin() + n, header.end());
                header.resize(n);
            }
        }
        // A command that limits its body (body_limit) has the rest read against that limit: once the body
        // passes it, the rest of the message is read and dropped, never held, and the call is refused by size.
        std::optional<DuplicateKey> duplicate;
        json head = parse_message(header.data(), header.data() + header.size(), duplicate);
        std::optional<uint64_t> limit;
        if (server_.options.body_limit && names_call(head))
            limit = server_.options.body_limit(head["cmd"].get<std::string>(), binary_headers(head));
        const size_t cap = limit ? size_t(std::min<uint64_t>(*limit, kMaxWsMessage)) : kMaxWsMessage;
        co_await read_rest(body, cap, ec);
        if (ec) break;
        uint64_t body_length = body.size();
        if (limit && body_length > *limit) {
            body_length += co_await drain_message(ec);
            if (ec) break;
            body = Bytes();
        }
        handle_binary(header, std::move(head), std::move(duplicate), std::move(body), body_length);
    }
    open_ = false;
    idle_.cancel();
    ws_.control_callback();
}

// A message the reader refused (too deep, not JSON): answered with the argument error when its id and command
// can be read before the fault, else dropped as before.
void WsSession::refuse_unreadable(std::string_view text, const AppError& why) {
    CallNames names = json_call_names(text);
    if (!names.id) return;
    std::string err = names.cmd ? "invalid args `args` for command `" + *names.cmd + "`: " + why.display()
                                : "A call must name its command";
    json r = {{"id", *names.id}, {"err", std::move(err)}};
    send_text(r.dump(-1, ' ', false, json::error_handler_t::replace));
}

void WsSession::handle_text(std::string_view text) {
    std::optional<DuplicateKey> duplicate;
    auto read = json_read_noting(text, "args", duplicate);
    if (!read.ok()) return refuse_unreadable(text, read.error());
    json m = std::move(read).value();
    std::optional<int64_t> read_id = m.is_object() && m.contains("id") ? json_int64(m["id"]) : std::nullopt;
    if (!read_id) return;
    const int64_t id = *read_id;
    if (!m.contains("cmd") || !m["cmd"].is_string()) {
        json r = {{"id", id}, {"err", "A call must name its command"}};
        send_text(r.dump());
        return;
    }
    std::string cmd = m["cmd"].get<std::string>();
    dispatch(id, std::move(cmd), take_args(m), {}, {}, std::move(duplicate));
}

void WsSession::handle_binary(std::string_view header_text, json header, std::optional<DuplicateKey> duplicate,
                              Bytes body, uint64_t body_length) {
    if (header.is_discarded() || !header.is_object()) {
        if (auto read = json_read(header_text, JsonKeys::LastWins); !read.ok())
            refuse_unreadable(header_text, read.error());
        return;
    }
    if (!names_call(header)) return;
    auto headers = binary_headers(header);
    json args = header.contains("args") && header["args"].is_object() ? take_args(header) : json::object();
    dispatch(*json_int64(header["id"]), header["cmd"].get<std::string>(), std::move(args), std::move(body),
             std::move(headers), std::move(duplicate), body_length);
}

void WsSession::dispatch(int64_t id, std::string cmd, json args, Bytes body, std::map<std::string, std::string> headers,
                         std::optional<DuplicateKey> duplicate, std::optional<uint64_t> raw_length) {
    auto call = std::make_shared<Call>(shared_from_this(), id, std::move(cmd), std::move(args), std::move(body),
                                       std::move(headers), std::move(duplicate));
    if (raw_length) call->mark_raw(*raw_length);
    call->set_caller(caller_);
    if (server_.options.on_call)
        server_.options.on_call(std::move(call));
    else
        call->reply_err(command_not_found(call->cmd()));
}

// ---- HTTP ----------------------------------------------------------------------------------------------

namespace {

template <class Body>
void common_headers(http::response<Body>& res) {
    res.set(http::field::server, "zuv");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
}

http::response<http::string_body> text_response(http::status status, unsigned version, bool keep_alive,
                                                const std::string& text) {
    http::response<http::string_body> res{status, version};
    common_headers(res);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(keep_alive);
    res.body() = text;
    res.prepare_payload();
    return res;
}

// A 200 answer of one body.
template <class Body>
asio::awaitable<beast::error_code> write_ok(beast::tcp_stream& stream, unsigned version, bool keep, const char* type,
                                            typename Body::value_type body) {
    http::response<Body> res{http::status::ok, version};
    common_headers(res);
    res.set(http::field::content_type, type);
    res.keep_alive(keep);
    res.body() = std::move(body);
    res.prepare_payload();
    beast::error_code ec;
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

}  // namespace

asio::awaitable<void> Server::Impl::accept_loop() {
    auto self = shared_from_this();
    // Out of descriptors, the pending connection stays in the backlog and every accept fails at once: wait
    // (50 ms, doubling up to 1 s) before the next try instead of spinning, until connections have ended.
    auto pause = std::chrono::milliseconds(50);
    asio::steady_timer timer(ex);
    for (;;) {
        beast::error_code ec;
        tcp::socket socket =
            co_await acceptor.async_accept(asio::make_strand(ex), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (stopped.load() || ec == asio::error::operation_aborted) co_return;
            const bool exhausted = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                                   ec == asio::error::no_memory ||
                                   ec == boost::system::errc::too_many_files_open_in_system;
            if (exhausted) {
                timer.expires_after(pause);
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                if (stopped.load()) co_return;
                pause = std::min(pause * 2, std::chrono::milliseconds(1000));
            }
            continue;
        }
        pause = std::chrono::milliseconds(50);
        // Replies and frames go out as soon as they are written, never held back waiting for the peer's
        // delayed acknowledgement of the previous segment.
        socket.set_option(tcp::no_delay(true), ec);
        auto sex = socket.get_executor();
        asio::co_spawn(sex, http_session(std::move(socket)), asio::detached);
    }
}

asio::awaitable<bool> Server::Impl::serve_asset(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                                const std::string& target) {
    bool keep = req.keep_alive();
    auto fail = [&](http::status st, const std::string& text) -> asio::awaitable<bool> {
        auto res = text_response(st, req.version(), keep, text);
        beast::error_code ec;
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec && keep;
    };
    if (req.method() != http::verb::get && req.method() != http::verb::head)
        co_return co_await fail(http::status::method_not_allowed, "Method not allowed");

    std::optional<std::string> decoded = asset_path(target);
    if (!decoded) co_return co_await fail(http::status::bad_request, "Bad asset address");
    const std::string& path = *decoded;
    if (!scope.is_allowed(path)) co_return co_await fail(http::status::forbidden, "That file is not allowed");

    // The check above names a path; what is read must be what is checked, even when a link or folder is
    // swapped meanwhile. So the file is first opened as a mere reference (O_PATH: no open of a pipe, which
    // would wait for a writer, or of a device), and the checks are made on that descriptor: its own
    // resolved path against the scope, its type (a regular file only). Then it is opened for reading
    // through that same descriptor, and the inode read is compared with the inode checked.
    struct FdGuard {
        int fd = -1;
        ~FdGuard() {
            if (fd >= 0) ::close(fd);
        }
    } ref, file;
    ref.fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (ref.fd < 0) co_return co_await fail(http::status::not_found, "Not found");
    const std::string self = "/proc/self/fd/" + std::to_string(ref.fd);
    std::error_code link_ec;
    std::filesystem::path real = std::filesystem::read_symlink(self, link_ec);
    if (link_ec || !scope.is_allowed_resolved(real))
        co_return co_await fail(http::status::forbidden, "That file is not allowed");
    struct stat checked {};
    if (::fstat(ref.fd, &checked) != 0 || !S_ISREG(checked.st_mode))
        co_return co_await fail(http::status::not_found, "Not found");
    file.fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != checked.st_dev ||
        st.st_ino != checked.st_ino)
        co_return co_await fail(http::status::not_found, "Not found");
    const int fd = file.fd;
    uint64_t size = static_cast<uint64_t>(st.st_size);

    ByteRange range{0, size ? size - 1 : 0};
    auto rp = parse_range(std::string(req[http::field::range]), size, range);
    if (rp == RangeParse::Unsatisfiable) {
        auto res = text_response(http::status::range_not_satisfiable, req.version(), keep, "");
        res.set(http::field::content_range, "bytes */" + std::to_string(size));
        beast::error_code ec;
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec && keep;
    }
    bool partial = rp == RangeParse::Ok;
    uint64_t length = size == 0 ? 0 : range.last - range.first + 1;

    http::response<http::buffer_body> res{partial ? http::status::partial_content : http::status::ok, req.version()};
    common_headers(res);
    res.set(http::field::content_type, media_content_type(path));
    res.set(http::field::accept_ranges, "bytes");
    if (partial)
        res.set(http::field::content_range,
                "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size));
    res.content_length(length);
    res.keep_alive(keep);
    res.body().data = nullptr;
    res.body().more = req.method() == http::verb::get && length > 0;

    http::response_serializer<http::buffer_body> sr{res};
    beast::error_code ec;
    co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    if (req.method() == http::verb::head || length == 0) co_return keep;

    std::vector<char> buf(kChunk);
    uint64_t offset = range.first, remaining = length;
    while (remaining > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, buf.size()));
        ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(offset));
        if (n <= 0) co_return false;  // the file shrank under us: drop the connection
        offset += static_cast<uint64_t>(n);
        remaining -= static_cast<uint64_t>(n);
        res.body().data = buf.data();
        res.body().size = static_cast<size_t>(n);
        res.body().more = remaining > 0;
        co_await http::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return false;  // the player aborted the request; nothing to report
    }
    if (!sr.is_done()) {
        res.body().data = nullptr;
        res.body().size = 0;
        res.body().more = false;
        co_await http::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
    }
    co_return keep;
}

// A raw call posted by the page (POST /ipc/<command>, the body raw, request headers such as "x-job"): the same
// checks as the bridge's upgrade (our own host, the session cookie, the page's origin), the body read straight
// into the call against its command's limit, and the call's reply as the response. A large body crosses
// faster this way than as a WebSocket message, whose masking and framing the web view does on one thread.
asio::awaitable<bool> Server::Impl::serve_raw_call(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                   http::request_parser<http::string_body>& head, std::string cmd) {
    const auto& h = head.get();
    const unsigned version = h.version();
    const bool keep = h.keep_alive();
    auto refuse = [&](http::status st, const std::string& text) -> asio::awaitable<bool> {
        auto res = text_response(st, version, false, text);
        beast::error_code ec;
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        co_return false;
    };
    if (std::string(h[http::field::host]) != host() ||
        !same_secret(cookie_value(std::string(h[http::field::cookie]), kCookieName), session) ||
        !origin_allowed(std::string(h[http::field::origin]), origin(), options.extra_origins))
        co_return co_await refuse(http::status::forbidden, "Forbidden");
    if (cmd.empty()) co_return co_await refuse(http::status::not_found, "Not found");
    const boost::optional<uint64_t> announced = head.content_length();
    if (!announced) co_return co_await refuse(http::status::length_required, "Length required");
    const uint64_t length = *announced;

    std::map<std::string, std::string> headers;
    for (const auto& field : h) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name.rfind("x-", 0) == 0) headers[name] = std::string(field.value());
    }
    std::optional<uint64_t> limit;
    if (options.body_limit) limit = options.body_limit(cmd, headers);
    const uint64_t cap = limit ? std::min<uint64_t>(*limit, kMaxWsMessage) : kMaxWsMessage;
    Bytes body;
    if (length > kMaxWsMessage) co_return co_await refuse(http::status::payload_too_large, "Too large");
    if (length > cap) {
        // Read piece by piece and dropped, never held: the call arrives empty with the length sent and is
        // refused by its size. (A peer answered before its upload ends takes the closed socket for a failure.)
        http::request_parser<http::buffer_body> dropper(std::move(head));
        dropper.body_limit(length);
        std::vector<char> scratch(kChunk);
        beast::error_code ec;
        while (!dropper.is_done()) {
            dropper.get().body().data = scratch.data();
            dropper.get().body().size = scratch.size();
            co_await http::async_read(stream, buffer, dropper, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == http::error::need_buffer) ec = {};
            if (ec) co_return false;
        }
    } else {
        // Straight into the call's bytes, as much at a time as the socket holds, rather than in the
        // parser's pieces of 64 KiB, each of which waits for a thread in turn (an 8 MB frame is 127 of
        // them). What the header's read took beyond the header is the body's start.
        body.resize(length);
        const size_t have = std::min<size_t>(buffer.size(), length);
        asio::buffer_copy(asio::buffer(body.data(), have), buffer.data());
        buffer.consume(have);
        beast::error_code ec;
        if (have < length)
            co_await asio::async_read(stream, asio::buffer(body.data() + have, length - have),
                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
    }
    stream.expires_never();

    auto peer = std::make_shared<PostPeer>(stream.get_executor());
    auto call = std::make_shared<Call>(peer, 0, cmd, json::object(), std::move(body), std::move(headers));
    call->mark_raw(length);
    call->set_caller(command::Caller{config::kMainWindow, true});
    if (options.on_call)
        options.on_call(std::move(call));
    else
        call->reply_err(command_not_found(cmd));
    auto [ec, answer] = co_await peer->answer.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;

    beast::error_code wec;
    if (answer.raw)
        wec = co_await write_ok<http::vector_body<uint8_t>>(stream, version, keep, "application/octet-stream",
                                                            std::move(answer.body));
    else
        wec = co_await write_ok<http::string_body>(stream, version, keep, "application/json", std::move(answer.text));
    co_return !wec && keep;
}

namespace {

// Writes the answer; true when the connection stays open for the next request.
asio::awaitable<bool> respond(beast::tcp_stream& stream, http::response<http::string_body> res) {
    beast::error_code wec;
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, wec));
    co_return !wec && res.keep_alive();
}

http::response<http::string_body> forbidden(const http::request<http::string_body>& req) {
    return text_response(http::status::forbidden, req.version(), false, "Forbidden");
}

}  // namespace

asio::awaitable<void> Server::Impl::http_session(tcp::socket socket) {
    auto self = shared_from_this();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // The header says which limit the body has: a raw call's is its command's (serve_raw_call), any
        // other request's 1 MiB. Beast would refuse a longer Content-Length while still reading the header.
        constexpr uint64_t kBodyLimit = 1 << 20;
        parser.body_limit(boost::none);
        stream.expires_after(std::chrono::seconds(60));
        beast::error_code ec;
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (parser.get().method() == http::verb::post) {
            const std::string path = target_split(std::string(parser.get().target())).path;
            if (path.rfind(kRawCallPrefix, 0) == 0) {
                if (!co_await serve_raw_call(stream, buffer, parser, path.substr(std::string(kRawCallPrefix).size())))
                    co_return;
                continue;
            }
        }
        if (parser.content_length() && *parser.content_length() > kBodyLimit) {
            auto res = text_response(http::status::payload_too_large, parser.get().version(), false, "Too large");
            co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        parser.body_limit(kBodyLimit);
        if (!parser.is_done())
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        stream.expires_never();
        if (!co_await http_answer(stream, parser.release())) co_return;
    }
}

// One request, answered by what its path names; false when the connection ends with it (refused, moved to
// the bridge, not kept alive, or a write failed).
asio::awaitable<bool> Server::Impl::http_answer(beast::tcp_stream& stream, http::request<http::string_body> req) {
    bool keep = req.keep_alive();
    std::string target(req.target());

    // Only our own address: a page of another site that resolves a name to 127.0.0.1 is refused.
    if (std::string(req[http::field::host]) != host()) {
        co_await respond(stream, forbidden(req));
        co_return false;
    }

    auto [path, query] = target_split(target);

    if (path == kLaunchPath) co_return co_await launch_answer(stream, req, query);

    if (!same_secret(cookie_value(std::string(req[http::field::cookie]), kCookieName), session)) {
        co_await respond(stream, forbidden(req));
        co_return false;
    }

    if (path == "/ipc") co_return co_await bridge_open(stream, std::move(req));

    if (path.rfind("/asset/", 0) == 0) co_return co_await serve_asset(stream, req, target);

    if (req.method() != http::verb::get && req.method() != http::verb::head)
        co_return co_await respond(
            stream, text_response(http::status::method_not_allowed, req.version(), keep, "Method not allowed"));
    co_return co_await serve_page(stream, req, path);
}

// The launch address: its one-time key, once, sets the session cookie and sends the page on to "/".
asio::awaitable<bool> Server::Impl::launch_answer(beast::tcp_stream& stream,
                                                  const http::request<http::string_body>& req,
                                                  const std::string& query) {
    std::string key = query_param(query, "key");
    bool expected = false;
    if (!key.empty() && same_secret(key, secret) && launch_used.compare_exchange_strong(expected, true)) {
        http::response<http::string_body> res{http::status::found, req.version()};
        common_headers(res);
        res.set(http::field::location, "/");
        res.set(http::field::set_cookie,
                std::string(kCookieName) + "=" + session + "; Path=/; HttpOnly; SameSite=Strict");
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        co_return co_await respond(stream, std::move(res));
    }
    co_await respond(stream, forbidden(req));
    co_return false;
}

// The bridge's WebSocket: the connection becomes a WsSession, which answers the upgrade.
asio::awaitable<bool> Server::Impl::bridge_open(beast::tcp_stream& stream, http::request<http::string_body> req) {
    if (!websocket::is_upgrade(req))
        co_return co_await respond(
            stream, text_response(http::status::bad_request, req.version(), req.keep_alive(), "WebSocket only"));
    // Only the application's own pages (and the development server's) get a bridge at all: an
    // outside page can call neither the program's commands nor the built-in ones.
    std::string origin(req[http::field::origin]);
    if (!origin_allowed(origin, this->origin(), options.extra_origins)) {
        co_await respond(stream, forbidden(req));
        co_return false;
    }
    tcp::socket socket = stream.release_socket();
    if (options.bridge) {
        // The connection moves to the bridge's thread: its descriptor goes over to a socket of
        // that context, and the session runs there from the handshake on.
        tcp::socket moved(asio::make_strand(options.bridge));
        beast::error_code mec;
        const auto protocol = socket.local_endpoint(mec).protocol();
        if (!mec) moved.assign(protocol, socket.release(mec), mec);
        if (mec) co_return false;
        auto ws = std::make_shared<WsSession>(std::move(moved), *this, command::Caller{config::kMainWindow, true});
        // The task holds the session: this coroutine ends before the task starts on the bridge.
        auto wex = ws->executor();
        asio::co_spawn(
            wex, [ws, req = std::move(req)]() mutable { return ws->run(std::move(req)); }, asio::detached);
        co_return false;
    }
    auto ws = std::make_shared<WsSession>(std::move(socket), *this, command::Caller{config::kMainWindow, true});
    co_await ws->run(std::move(req));
    co_return false;
}

// An embedded page for GET and HEAD. The files are stored compressed: a client that takes brotli gets the
// stored stream, others the decoded file; either way the answer depends on Accept-Encoding.
asio::awaitable<bool> Server::Impl::serve_page(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                               const std::string& path) {
    bool keep = req.keep_alive();
    if (options.brotli_pages && accepts_coding(std::string(req[http::field::accept_encoding]), "br")) {
        if (std::optional<EncodedPage> encoded = options.brotli_pages(path)) {
            http::response<http::span_body<const char>> res{http::status::ok, req.version()};
            common_headers(res);
            res.set(http::field::content_type, encoded->content_type);
            res.set(http::field::content_encoding, "br");
            res.set(http::field::vary, "Accept-Encoding");
            res.keep_alive(keep);
            const auto* bytes = reinterpret_cast<const char*>(encoded->body.data());
            if (req.method() == http::verb::get) res.body() = {bytes, encoded->body.size()};
            res.prepare_payload();
            if (req.method() == http::verb::head) res.content_length(encoded->body.size());
            beast::error_code wec;
            co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, wec));
            co_return !wec && keep;
        }
    }
    std::optional<Page> page = options.pages ? options.pages(path) : std::nullopt;
    if (!page)
        co_return co_await respond(stream, text_response(http::status::not_found, req.version(), keep, "Not found"));
    http::response<http::string_body> res{http::status::ok, req.version()};
    common_headers(res);
    res.set(http::field::content_type, page->content_type);
    if (options.brotli_pages) res.set(http::field::vary, "Accept-Encoding");
    res.keep_alive(keep);
    if (req.method() == http::verb::get) res.body().assign(page->body.begin(), page->body.end());
    res.prepare_payload();
    if (req.method() == http::verb::head) res.content_length(page->body.size());
    co_return co_await respond(stream, std::move(res));
}

// ---- Server --------------------------------------------------------------------------------------------

Server::Server(asio::any_io_executor ex, ServerOptions options, AssetScope& scope)
        : impl_(std::make_shared<Impl>(ex, std::move(options), scope)) {}

Server::~Server() { stop(); }

void Server::start() {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), impl_->options.port);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    // The listening socket must not leak into child processes.
    ::fcntl(impl_->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    impl_->port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept_loop(), asio::detached);
}

void Server::stop() {
    if (!impl_ || impl_->stopped.exchange(true)) return;
    asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
        beast::error_code ec;
        impl->acceptor.close(ec);
    });
    std::lock_guard lk(impl_->sessions_mu);
    for (auto& w : impl_->sessions)
        if (auto s = w.lock()) s->close();
}

uint16_t Server::port() const { return impl_->port; }
std::string Server::origin() const { return impl_->origin(); }
std::string Server::launch_url() const { return impl_->origin() + kLaunchPath + "?key=" + impl_->secret; }

bool Server::page_connected() const {
    std::lock_guard lk(impl_->sessions_mu);
    for (auto& w : impl_->sessions)
        if (auto s = w.lock(); s && s->is_open()) return true;
    return false;
}

void Server::emit_event(const std::string& event, const json& payload) {
    json m = {{"event", event}, {"payload", payload}};
    std::string text = m.dump(-1, ' ', false, json::error_handler_t::replace);
    std::lock_guard lk(impl_->sessions_mu);
    for (auto& w : impl_->sessions)
        if (auto s = w.lock()) s->send_text(text);
}

}  // namespace zuv::shell
