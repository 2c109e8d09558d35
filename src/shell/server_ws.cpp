// A page's WebSocket: its reads (calls and raw bodies), its queue of replies and messages, its idle watch.
#include "shell/server_parts.hpp"

namespace zuv::shell {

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

// Reads the rest of the current message onto the end of `buf`, straight into its storage: each step grows it
// to what the frame still holds (so a raw body is read into one allocation), at most `cap` bytes in all;
// past the cap it stops with the buffer one piece beyond it.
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

}  // namespace zuv::shell
