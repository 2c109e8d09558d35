// The bridge's WebSocket read from a client that splits its messages into frames the way a browser never
// does but the protocol allows: the header and the body of a raw call each across frames, a text call in
// pieces; binary frames that are not ours, after which the connection still answers; and the idle watch.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "shell/scope.hpp"
#include "shell/server.hpp"
#include "shell/wire.hpp"
#include "support/session_cookie.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;
using zuv::command::Bytes;

class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        zuv::shell::ServerOptions o;
        // "echo": the arguments back; "raw": the x-job header, ":" and the body back as a raw reply.
        o.on_call = [](zuv::command::CallPtr call) {
            if (call->cmd() == "raw") {
                const std::string* job = call->header("x-job");
                Bytes out(job ? job->begin() : std::string::const_iterator{},
                          job ? job->end() : std::string::const_iterator{});
                out.push_back(':');
                out.insert(out.end(), call->body().begin(), call->body().end());
                call->reply_raw(std::move(out));
            } else {
                call->reply_ok(call->args());
            }
        };
        adjust(o);
        server = std::make_unique<zuv::shell::Server>(io.get_executor(), std::move(o), scope);
        server->start();
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });

        const uint16_t port = server->port();
        host = "127.0.0.1:" + std::to_string(port);
        cookie = zuv::testing::session_cookie(client_io, *server);
        open(ws);
    }
    virtual void adjust(zuv::shell::ServerOptions&) {}
    // Opens a page's connection on `w` with the session's cookie.
    void open(websocket::stream<tcp::socket>& w) {
        w.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
        w.set_option(websocket::stream_base::decorator([c = cookie, h = host](websocket::request_type& r) {
            r.set(http::field::cookie, c);
            r.set(http::field::origin, "http://" + h);
        }));
        w.handshake(host, "/ipc");
    }
    void TearDown() override {
        beast::error_code ec;
        ws.close(websocket::close_code::normal, ec);
        server->stop();
        guard.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }

    // Sends `message` as frames cut at `cuts` (offsets), binary or text.
    void send_in_frames(const std::string& message, bool binary, const std::vector<size_t>& cuts) {
        ws.binary(binary);
        size_t at = 0;
        for (size_t cut : cuts) {
            ws.write_some(false, net::buffer(message.data() + at, cut - at));
            at = cut;
        }
        ws.write_some(true, net::buffer(message.data() + at, message.size() - at));
    }
    // The next message: a text's JSON, or a raw reply's header and payload.
    struct Reply {
        json header;
        std::string payload;
        bool binary = false;
    };
    Reply next() {
        beast::flat_buffer b;
        ws.read(b);
        const std::string data = beast::buffers_to_string(b.data());
        Reply r;
        r.binary = ws.got_binary();
        if (!r.binary) {
            r.header = json::parse(data);
            return r;
        }
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(data[static_cast<size_t>(i)]);
        r.header = json::parse(data.substr(4, n));
        r.payload = data.substr(4 + n);
        return r;
    }
    static std::string raw_call(int64_t id, const std::string& body) {
        return zuv::shell::binary_prefix(json{{"id", id}, {"cmd", "raw"}, {"headers", {{"X-Job", "j"}}}}.dump()) + body;
    }

    net::io_context io;
    net::executor_work_guard<net::io_context::executor_type> guard{io.get_executor()};
    zuv::shell::AssetScope scope;
    std::unique_ptr<zuv::shell::Server> server;
    std::vector<std::thread> threads;
    net::io_context client_io;
    std::string host, cookie;
    websocket::stream<tcp::socket> ws{client_io};
};

TEST_F(Frames, RawCallsAndTextCallsSplitAcrossFramesArriveWhole) {
    std::string body(300'000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + (i >> 8));
    const std::string call = raw_call(1, body);
    const size_t header_end = call.size() - body.size();
    struct Case {
        const char* name;
        std::vector<size_t> cuts;
        std::string body;
    } cases[] = {
        {"one frame", {}, body},
        {"the length prefix cut", {1, 3}, body},
        {"the header cut", {4, 6, header_end - 1}, body},
        {"header and body in one frame, the body cut", {header_end + 1, header_end + 70'000}, body},
        {"cut at the header's end", {header_end}, body},
        {"empty body", {}, ""},
        {"empty body, header cut", {5}, ""},
    };
    int64_t id = 0;
    for (const Case& c : cases) {
        const std::string m = raw_call(++id, c.body);
        std::vector<size_t> cuts;
        for (size_t cut : c.cuts)
            if (cut > 0 && cut < m.size()) cuts.push_back(cut);
        send_in_frames(m, true, cuts);
        Reply r = next();
        ASSERT_TRUE(r.binary) << c.name;
        EXPECT_EQ(r.header, (json{{"id", id}, {"raw", true}})) << c.name;
        EXPECT_EQ(r.payload, "j:" + c.body) << c.name;
    }
    const std::string text = json{{"id", 50}, {"cmd", "echo"}, {"args", {{"v", std::string(5000, 'x')}}}}.dump();
    send_in_frames(text, false, {1, 10, 4000});
    EXPECT_EQ(next().header, (json{{"id", 50}, {"ok", {{"v", std::string(5000, 'x')}}}}));
}

TEST_F(Frames, BinaryFramesThatAreNotOursAreDroppedOrRefusedAndTheConnectionGoesOn) {
    const std::string header = R"({"id":7,"cmd":"raw","args":{"a":[1,}})";
    struct Case {
        const char* name;
        std::string frame;
        bool refused;  // answered with the argument error; otherwise nothing comes back
    } cases[] = {
        {"shorter than the length", std::string("\x02\x00", 2), false},
        {"empty", "", false},
        {"a header longer than the frame", std::string("\xff\x00\x00\x00{\"id\":1}", 12), false},
        {"a header that is not JSON", zuv::shell::binary_prefix(header) + "body", true},
        {"a header that is not an object", zuv::shell::binary_prefix("[1,2]") + "body", false},
    };
    int64_t id = 100;
    for (const Case& c : cases) {
        ws.binary(true);
        ws.write(net::buffer(c.frame));
        if (c.refused) {
            Reply r = next();
            ASSERT_FALSE(r.binary) << c.name;
            EXPECT_EQ(r.header["id"], 7) << c.name;
            EXPECT_EQ(r.header["err"].get<std::string>().rfind("invalid args `args` for command `raw`: bad JSON: ", 0),
                      0u)
                << c.name << ": " << r.header.dump();
        }
        // The connection still answers, and the next answer is this call's.
        const std::string echo = json{{"id", ++id}, {"cmd", "echo"}, {"args", {{"n", id}}}}.dump();
        ws.text(true);
        ws.write(net::buffer(echo));
        EXPECT_EQ(next().header, (json{{"id", id}, {"ok", {{"n", id}}}})) << c.name;
    }
}

// A call's id is a signed 64-bit integer: one past that range (2^64-1 would be answered as -1) makes the
// message a bad one, refused as one without an id is, text or binary; the largest and smallest ids pass.
TEST_F(Frames, IdsPastTheSigned64BitRangeAreRefusedAsBadMessages) {
    const char* texts[] = {
        R"({"id":18446744073709551615,"cmd":"echo","args":{}})",
        R"({"id":9223372036854775808,"cmd":"echo","args":{}})",
        R"({"id":18446744073709551615,"args":{}})",
        R"({"id":18446744073709551615,"cmd":"echo","args":{"a":[1,}})",
    };
    int64_t id = 200;
    for (const char* t : texts) {
        ws.text(true);
        ws.write(net::buffer(std::string(t)));
        ws.binary(true);
        ws.write(net::buffer(zuv::shell::binary_prefix(t) + "body"));
        // Nothing came back for either: the next answer is this call's.
        const std::string echo = json{{"id", ++id}, {"cmd", "echo"}, {"args", {{"n", id}}}}.dump();
        ws.text(true);
        ws.write(net::buffer(echo));
        EXPECT_EQ(next().header, (json{{"id", id}, {"ok", {{"n", id}}}})) << t;
    }
    for (const char* t : {R"({"id":9223372036854775807,"cmd":"echo","args":{}})",
                          R"({"id":-9223372036854775808,"cmd":"echo","args":{}})"}) {
        ws.text(true);
        ws.write(net::buffer(std::string(t)));
        EXPECT_EQ(next().header["id"], json::parse(t)["id"]) << t;
    }
}

// The server with an idle time short enough to watch.
class IdleFrames : public Frames {
protected:
    void adjust(zuv::shell::ServerOptions& o) override { o.idle_timeout = std::chrono::seconds(2); }
};

// A page that says nothing but answers the server's pings keeps its connection for as long as it likes; one
// that answers nothing (its socket never read) is dropped once the idle time has passed.
TEST_F(IdleFrames, ASilentPageIsPingedAndDroppedOnlyWhenItAnswersNothing) {
    websocket::stream<tcp::socket> mute{client_io};
    open(mute);

    int pings = 0;
    ws.control_callback([&pings](websocket::frame_type t, beast::string_view) {
        if (t == websocket::frame_type::ping) ++pings;
    });
    beast::flat_buffer b;
    bool read_done = false;
    beast::error_code read_ec;
    ws.async_read(b, [&](beast::error_code ec, size_t) {
        read_done = true;
        read_ec = ec;
    });
    client_io.run_for(std::chrono::seconds(5));  // the pending read answers each ping with a pong
    EXPECT_FALSE(read_done) << read_ec.message();
    EXPECT_GE(pings, 2);

    // The connection still answers: the reply completes the pending read.
    const std::string echo = json{{"id", 1}, {"cmd", "echo"}, {"args", {{"still", true}}}}.dump();
    ws.text(true);
    ws.async_write(net::buffer(echo), [](beast::error_code, size_t) {});
    client_io.restart();
    for (int i = 0; i < 100 && !read_done; ++i) client_io.run_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(read_done);
    EXPECT_FALSE(read_ec) << read_ec.message();
    EXPECT_EQ(json::parse(beast::buffers_to_string(b.data())), (json{{"id", 1}, {"ok", {{"still", true}}}}));
    ws.control_callback();

    // The mute page's socket holds the pings it never answered, then the end of the connection (a receive
    // limit keeps a connection that was wrongly kept from hanging the test).
    timeval limit{10, 0};
    ::setsockopt(mute.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    beast::flat_buffer mb;
    beast::error_code mec;
    mute.read(mb, mec);
    EXPECT_TRUE(mec) << "the mute page was sent a message";
    EXPECT_NE(mec, net::error::would_block) << "the mute page is still connected";
    EXPECT_NE(mec, net::error::try_again) << "the mute page is still connected";
}

}  // namespace
