#include "shell/server_parts.hpp"

namespace zuv::shell {

// ---- HTTP ----------------------------------------------------------------------------------------------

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
