// The loopback server's media files under /asset/ and the raw calls the page posts over HTTP.
#include "shell/server_parts.hpp"

namespace zuv::shell {

namespace {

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

}  // namespace zuv::shell
