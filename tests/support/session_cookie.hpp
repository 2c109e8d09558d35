// The session cookie of a test's own server, traded for its launch key the way the window trades it.
#pragma once

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "shell/server.hpp"

namespace zuv::testing {

// "zuv_session=<token>", ready for a Cookie header; the launch key works once, so this is asked once a server.
inline std::string session_cookie(boost::asio::io_context& io, const zuv::shell::Server& server) {
    namespace http = boost::beast::http;
    using tcp = boost::asio::ip::tcp;
    tcp::socket s(io);
    s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port()));
    const std::string url = server.launch_url();
    http::request<http::empty_body> req{http::verb::get, url.substr(url.find("/__launch")), 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(server.port()));
    http::write(s, req);
    boost::beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    const std::string set(res[http::field::set_cookie]);
    return set.substr(0, set.find(';'));
}

}  // namespace zuv::testing
