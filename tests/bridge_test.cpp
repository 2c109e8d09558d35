// The dispatcher's argument rules and the loopback server's media serving, against the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include <sys/stat.h>

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "command/command.hpp"
#include "media/events.hpp"
#include "media/steps.hpp"
#include "shell/server.hpp"
#include "shell/wire.hpp"

namespace fs = std::filesystem;
using namespace zuv;
using nlohmann::json;

namespace {

// Records each text frame in order of sending and drops binary ones, reporting success for both.
// There is no lock around `sent`, so it suits tests that send and read on one thread.
class NullPeer : public command::Peer {
public:
    bool send_text(std::string text) override {
        sent.push_back(std::move(text));
        return true;
    }
    bool send_binary(std::string, const command::Bytes&) override { return true; }
    bool is_open() const override { return true; }
    std::vector<std::string> sent;
};

// The peer is created here and no handle to it is returned, so a test that wants to read what was
// sent has to build its own peer. The call gets id 1, no body and no headers.
command::Call make_call(const std::string& cmd, json args) {
    return command::Call(std::make_shared<NullPeer>(), 1, cmd, std::move(args), {}, {});
}

// Turns a refusal into its text: an ArgError gives its message, a normal return gives "". Callers
// can therefore test `.empty()` for acceptance. An exception of another type isn't caught and
// fails the test.
std::string arg_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const command::ArgError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Args, RequiredArgumentsNameTheKeyAndTheCommand) {
    // Three ways for a required argument to fail: `dir` has the wrong type, `name` is present but
    // null, and `parentDir`, asked for below, isn't there at all. Each has its own wording.
    auto call = make_call("project_open", json{{"dir", 5}, {"name", nullptr}});
    command::Args a(call);
    struct Case {
        std::function<void()> f;
        const char* text;
    } cases[] = {
        {[&] { a.req<std::string>("dir"); },
         "invalid args `dir` for command `project_open`: invalid type: integer `5`, expected a string"},
        {[&] { a.req<std::string>("name"); },
         "invalid args `name` for command `project_open`: null where a value is required"},
        {[&] { a.req<std::string>("parentDir"); },
         "invalid args `parentDir` for command `project_open`: missing required key"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(arg_error(c.f), c.text);
    }
}

TEST(Args, OptionalArgumentsTakeTheirAbsentFormButStillCheckTheirType) {
    // The four states of an optional key: left out, null, a number, and a number written as a
    // string. The first two both read as nullopt.
    auto absent = make_call("search_moments", json{{"query", "hi"}});
    auto null = make_call("search_moments", json{{"query", "hi"}, {"limit", nullptr}});
    auto given = make_call("search_moments", json{{"query", "hi"}, {"limit", 7}});
    auto wrong = make_call("search_moments", json{{"query", "hi"}, {"limit", "7"}});
    EXPECT_EQ(command::Args(absent).opt<int64_t>("limit"), std::nullopt);
    EXPECT_EQ(command::Args(null).opt<int64_t>("limit"), std::nullopt);
    EXPECT_EQ(command::Args(given).opt<int64_t>("limit"), 7);
    command::Args w(wrong);
    // "7" is not converted to 7. Just the part naming the key and the command is compared here, so
    // the rest of the wording is free to change.
    EXPECT_NE(arg_error([&] { w.opt<int64_t>("limit"); }).find("`limit` for command `search_moments`"),
              std::string::npos);
}

TEST(Args, TypesAreCheckedStrictly) {
    // nlohmann makes an object of a braced list only when each element is a pair headed by a
    // string. So `paths` becomes the array ["a",3], while `ch` becomes the object {"channel":4}.
    auto call = make_call("x", json{{"f", 2.5}, {"n", -1}, {"paths", {"a", 3}}, {"ch", {{"channel", 4}}}});
    command::Args a(call);
    EXPECT_FALSE(arg_error([&] { a.req<int64_t>("f"); }).empty());  // no silent truncation
    EXPECT_DOUBLE_EQ(a.req<double>("f"), 2.5);
    // A plain conversion of -1 to uint32_t would give 4294967295, so the sign has to be checked
    // before narrowing.
    EXPECT_FALSE(arg_error([&] { a.req<uint32_t>("n"); }).empty());
    // Values on the edges: `u` is 2^32, one past the uint32_t range; `m` is 2^32-1, its last
    // value; `s` is one below the int8_t minimum of -128.
    auto big = make_call("x", json{{"u", 4294967296ull}, {"m", 4294967295ull}, {"s", -129}});
    command::Args b(big);
    EXPECT_FALSE(arg_error([&] { b.req<uint32_t>("u"); }).empty());  // would wrap to 0
    EXPECT_EQ(b.req<uint32_t>("m"), 4294967295u);
    // Narrowed without a check, -129 would come back as 127. The same value is read as int64_t on
    // the next line, so the refusal depends on the type asked for and not on the number.
    EXPECT_FALSE(arg_error([&] { b.req<int8_t>("s"); }).empty());
    EXPECT_EQ(b.req<int64_t>("s"), -129);
    // The check reaches into the elements: "a" is a string, but the 3 beside it spoils the whole
    // list.
    EXPECT_FALSE(arg_error([&] { a.req<std::vector<std::string>>("paths"); }).empty());
    EXPECT_EQ(a.channel("ch").id(), 4);
    // A channel argument has to be an object with a `channel` id; a bare number is refused.
    EXPECT_FALSE(arg_error([&] { a.channel("f"); }).empty());
    // A channel id past the signed 64-bit range would come back as another number (2^64-1 as -1).
    auto ids = make_call("x", json{{"top", {{"channel", 9223372036854775807ull}}},
                                   {"past", {{"channel", 9223372036854775808ull}}},
                                   {"max", {{"channel", 18446744073709551615ull}}},
                                   {"low", {{"channel", std::numeric_limits<int64_t>::min()}}}});
    command::Args c(ids);
    // Both ends of the signed range are still accepted; 2^63, one above the upper end, is the
    // first id refused.
    EXPECT_EQ(c.channel("top").id(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(c.channel("low").id(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(arg_error([&] { c.channel("past"); }),
              "invalid args `past` for command `x`: invalid type: an object, expected a channel");
    EXPECT_EQ(arg_error([&] { c.channel("max"); }),
              "invalid args `max` for command `x`: invalid type: an object, expected a channel");
}

// What the page sends comes back in an error bounded and with its controls written out: a name of no
// command, a repeated key, a string of the wrong type.
TEST(Args, OutsideValuesInArgumentErrorsAreBoundedAndShowTheirControls) {
    // The name holds a right-to-left override near its start and a NUL at its very end. The NUL
    // needs the explicit length, since a literal taken as a C string would stop at it.
    const std::string name = "evil\u202E" + std::string(5'000'000, 'n') + std::string("\0", 1);
    auto call = make_call(name, json{{"dir", "a\u202Eb\nc" + std::string(100, 'x')}});
    command::Args a(call);
    const std::string e = arg_error([&] { a.req<int64_t>("dir"); });
    // The cut counts characters before they are escaped. The command keeps 200: "evil" is 4, the
    // override 1, then 195 of the n. The string value keeps 40: a, the override, b, the newline
    // and c are 5, then 35 of the x. The ellipsis marks each cut, and the NUL lies beyond it.
    EXPECT_EQ(e, "invalid args `dir` for command `evil\\u{202E}" + std::string(195, 'n') +
                     "\u2026`: invalid type: string \"a\\u{202E}b\\nc" + std::string(35, 'x') +
                     "\u2026\", expected an integer");
    // The not-found message bounds the name by the same 200 characters as the argument error does.
    EXPECT_EQ(shell::command_not_found(name), "Command evil\\u{202E}" + std::string(195, 'n') + "\u2026 not found");
}

// ---- repeated keys ------------------------------------------------------------------------------------

namespace {

// Parses one text message and answers the repeated key, if there is one. A repetition must not
// make the message unreadable: it is reported through `d` beside a usable value, which the
// expectation checks.
std::optional<command::DuplicateKey> duplicate_in(const std::string& text) {
    std::optional<command::DuplicateKey> d;
    json m = shell::parse_message(text.data(), text.data() + text.size(), d);
    EXPECT_FALSE(m.is_discarded()) << text;
    return d;
}

}  // namespace

TEST(Messages, ARepeatedKeyAnywhereInTheArgumentsIsFoundWithItsArgument) {
    struct Case {
        const char* text;
        const char* arg;  // null: no duplicate
        // The repeated key itself. When the arguments object repeats one of its own keys, this
        // equals `arg` (`dir`, `dir`); when the repetition is deeper, `arg` is the argument that
        // contains it (`ops`, `label`).
        const char* field;
    } cases[] = {
        {R"({"id":1,"cmd":"project_open","args":{"dir":"/a"}})", nullptr, nullptr},
        {R"({"id":1,"cmd":"project_open","args":{"dir":"/a","dir":"/b"}})", "dir", "dir"},
        {R"({"id":1,"cmd":"project_save","args":{"docJson":"{}","version":1,"ops":[)"
         R"({"label":"a","source":"user","opsJson":"[]"},)"
         R"({"label":"b","source":"user","label":"c","opsJson":"[]"}]}})",
         "ops", "label"},
        {R"({"id":1,"cmd":"prepare_asset","args":{"req":{"assetId":"a_1","fps":{"num":25,"den":1,"num":30}},)"
         R"("onEvent":{"channel":1}}})",
         "req", "num"},
        // The same key in sibling objects, or in the message around the arguments, is no repetition.
        {R"({"id":1,"cmd":"x","args":{"a":{"k":1},"b":{"k":2},"c":[{"k":1},{"k":2}]}})", nullptr, nullptr},
        {R"({"id":1,"id":2,"cmd":"x","args":{}})", nullptr, nullptr},
        {R"({"id":1,"cmd":"x","args":{"a":1},"extra":{"b":1,"b":2}})", nullptr, nullptr},
    };
    for (auto& c : cases) {
        auto d = duplicate_in(c.text);
        if (!c.arg) {
            EXPECT_FALSE(d) << c.text;
            continue;
        }
        // Ends the test before `d` is dereferenced while empty.
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(d->arg, c.arg) << c.text;
        EXPECT_EQ(d->field, c.field) << c.text;
    }

    // The value read is the plain parser's (the last of repeated keys kept); text that is not one JSON value
    // is discarded.
    for (auto& c : cases) {
        std::optional<command::DuplicateKey> d;
        std::string t = c.text;
        // The copy into `t` gives the begin and end pointers parse_message takes. Equality with
        // json::parse shows that watching for repetitions leaves the value itself unchanged.
        EXPECT_EQ(shell::parse_message(t.data(), t.data() + t.size(), d), json::parse(t)) << t;
    }
    // Cut short, followed by other text, empty, and broken after a repeated key. In the last one
    // the syntax error decides: having seen a repetition first doesn't make the text readable.
    for (std::string bad : {R"({"id":1,"args":{)", R"({"id":1} x)", "", R"({"a":1,"a":[1,}])"}) {
        std::optional<command::DuplicateKey> d;
        EXPECT_TRUE(shell::parse_message(bad.data(), bad.data() + bad.size(), d).is_discarded()) << bad;
    }

    // A binary frame's header is read the same way.
    std::string header = R"({"id":3,"cmd":"motion_render_frame","args":{"jobId":"a","jobId":"b"}})";
    // A round trip: frame_binary joins header and body, parse_binary takes them apart again. The
    // bytes 1, 2, 3 must come back as the body even though the header repeats a key.
    auto frame = shell::frame_binary(header, {1, 2, 3});
    json h;
    command::Bytes body;
    std::optional<command::DuplicateKey> d;
    ASSERT_TRUE(shell::parse_binary(frame.data(), frame.size(), h, body, d));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->arg, "jobId");
    EXPECT_EQ(body, (command::Bytes{1, 2, 3}));
}

TEST(Args, ArgumentsWithARepeatedKeyAreUnreadable) {
    // The arguments given here are well formed; the DuplicateKey passed last is what makes the
    // call unreadable.
    command::Call call(std::make_shared<NullPeer>(), 1, "project_save", json{{"ops", json::array()}}, {}, {},
                       command::DuplicateKey{"ops", "label"});
    // The error comes from constructing Args, before an argument is asked for, so a command can't
    // act on some arguments before it learns of the repetition.
    EXPECT_EQ(arg_error([&] { command::Args a(call); }),
              "invalid args `ops` for command `project_save`: duplicate field `label`");
}

// ---- channels --------------------------------------------------------------------------------------

TEST(Channel, PrepareEventsKeepTheirKeyOrderOnTheWire) {
    auto peer = std::make_shared<NullPeer>();
    command::Channel ch(peer, 3);
    // The 1500 ms set here go out as `intervalSec` 1.5. The cell height is left at its default and
    // goes out as 72.
    media::SpriteLayout layout;
    layout.interval_ms = 1500;
    layout.count = 4;
    layout.cols = 4;
    layout.cell_w = 40;
    media::event_send(ch, media::event_peaks("/film/peaks/a_1.peaks"));
    media::event_send(ch, media::event_sprite("/film/thumbs/a_1_sprite.jpg", layout));
    media::event_send(ch, media::event_progress("proxy", 0.5));
    media::event_send(ch, media::event_analysis("scenes", 7));
    // Guards the indexing below. The frames are compared as text, because parsing them into a
    // plain json object would sort the keys and hide a change of order.
    ASSERT_EQ(peer->sent.size(), 4u);
    // `perSec` isn't passed to event_peaks; the event adds the 100 itself.
    EXPECT_EQ(peer->sent[0], R"({"channel":3,"message":{"type":"peaks","path":"/film/peaks/a_1.peaks","perSec":100}})");
    EXPECT_EQ(peer->sent[1],
              R"({"channel":3,"message":{"type":"sprite","path":"/film/thumbs/a_1_sprite.jpg","intervalSec":1.5,)"
              R"("count":4,"cols":4,"cellW":40,"cellH":72}})");
    EXPECT_EQ(peer->sent[2], R"({"channel":3,"message":{"type":"progress","stage":"proxy","progress":0.5}})");
    EXPECT_EQ(peer->sent[3], R"({"channel":3,"message":{"type":"analysis","kind":"scenes","count":7}})");
}

// The 55 commands of the interface's contract and the export's two (export_running, export_target_exists)
// that let a reloaded page find its export and ask before replacing a file.
TEST(CommandTable, HasTheFiftySevenNamesOnceEach) {
    const auto& t = app::command_table();
    EXPECT_EQ(t.size(), 57u);
    // The set drops repeats, so equal sizes prove the names distinct: one name listed twice would
    // give 57 entries but a set of 56.
    std::set<std::string_view> names;
    for (auto& e : t) names.insert(e.name);
    EXPECT_EQ(names.size(), 57u);
    for (auto n : {"project_open", "motion_render_frame", "auth_cancel", "auth_saved", "download_image",
                   "export_running", "export_target_exists"})
        EXPECT_TRUE(names.count(n)) << n;
}

// ---- the server, over real HTTP ----------------------------------------------------------------------

namespace {

// What one request brought back. `status` stays 0 when no response arrived, and `headers` holds
// the raw header lines as one text to search in.
struct Fetch {
    long status = 0;
    std::string body;
    std::string headers;
};

// libcurl calls this once per piece of body or header, so it appends. The piece isn't
// NUL-terminated, hence the explicit length, and returning anything but that length would make
// curl abort the transfer.
size_t collect(char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
}

// Makes one blocking request. An empty cookie or range sends none. `range` is written without the
// "bytes=" prefix, which curl adds. Redirects aren't followed, which SetUp relies on to see the
// 302 and its cookie.
Fetch fetch(const std::string& url, const std::string& cookie, const std::string& range = "", bool head = false,
            const char* accept_encoding = nullptr) {
    Fetch f;
    CURL* c = curl_easy_init();
    // Sent as a plain header, so curl hands the body over as it came.
    curl_slist* extra = nullptr;
    if (accept_encoding) extra = curl_slist_append(extra, (std::string("Accept-Encoding: ") + accept_encoding).c_str());
    if (extra) curl_easy_setopt(c, CURLOPT_HTTPHEADER, extra);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &f.headers);
    // Keeps requests to the loopback server from going through a proxy set in the environment.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    if (!cookie.empty()) curl_easy_setopt(c, CURLOPT_COOKIE, cookie.c_str());
    if (!range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    if (head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);  // a server that hangs fails the test instead of the run
    curl_easy_perform(c);
    // Has to come before the cleanup, which frees the handle the status is read from.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_cleanup(c);
    // curl doesn't copy the header list, so it must live until the transfer is over. Freeing a
    // null list does nothing.
    curl_slist_free_all(extra);
    return f;
}

// Slashes are escaped too: "/tmp/a" becomes "%2Ftmp%2Fa", so a whole file path travels as one
// segment after "/asset/". curl allocates the result, so it is copied and then released with
// curl_free.
std::string enc(const std::string& path) {
    CURL* c = curl_easy_init();
    char* e = curl_easy_escape(c, path.c_str(), static_cast<int>(path.size()));
    std::string s(e);
    curl_free(e);
    curl_easy_cleanup(c);
    return s;
}

// Runs a real server on a single I/O thread for each test, with `in` granted and its sibling `out`
// not. Tests make blocking requests from their own thread with the session cookie SetUp obtained.
// `calls` is reached from both the call handler and the test, so it is touched only under
// `calls_mu`.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("zuv-bridge-" + std::to_string(::getpid()));
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        content.resize(1 << 20);
        // The fixed seed gives the same 1 MiB in each run. Varied bytes make a range served from a
        // wrong offset differ from the expected slice, which a uniform fill would not.
        std::mt19937 rng(1);
        for (auto& ch : content) ch = static_cast<char>(rng() & 0xff);
        std::ofstream(dir / "in" / "clip.mp4", std::ios::binary) << content;
        std::ofstream(dir / "out" / "secret.txt") << "private";
        // The link's name lies inside the granted folder, its target outside it.
        fs::create_symlink(dir / "out" / "secret.txt", dir / "in" / "link.txt");
        scope.allow_directory(dir / "in");

        shell::ServerOptions o;
        // The decoded form of a page is "hi", two bytes, and the stored form below is six, so the
        // length alone tells which of the two was sent.
        o.pages = [](const std::string&) { return std::optional<shell::Page>(shell::Page{{'h', 'i'}, "text/html"}); };
        o.brotli_pages = [](const std::string& path) -> std::optional<shell::EncodedPage> {
            // Static, so the bytes are still there after the handler returns. They aren't real
            // Brotli data; the tests compare them just as they arrive.
            static const uint8_t stored[] = {'s', 't', 'o', 'r', 'e', 'd'};
            if (path == "/damaged") return std::nullopt;
            return shell::EncodedPage{stored, "text/html"};
        };
        // Calls are kept and answered null; the command "limited" takes bodies of at most 1,000 bytes.
        o.on_call = [this](command::CallPtr call) {
            {
                // The call is recorded before it is answered, so a client that has read its answer
                // can count on finding the call in `calls`. The lock is released before the reply
                // is sent.
                std::lock_guard lk(calls_mu);
                calls.push_back(call);
            }
            call->reply_ok(nullptr);
        };
        o.body_limit = [](const std::string& cmd, const std::map<std::string, std::string>& headers) {
            // The header is looked up in lower case although the test sends "X-Job", so names must
            // arrive here lowercased. Without the header even "limited" has no limit, which is
            // nullopt.
            return cmd == "limited" && headers.count("x-job") ? std::optional<uint64_t>(1000) : std::nullopt;
        };
        server = std::make_unique<shell::Server>(io.get_executor(), o, scope);
        server->start();
        // `guard` keeps io.run() from returning while the server has nothing to do.
        thread = std::thread([this] { io.run(); });

        // Trade the launch secret for the cookie.
        Fetch f = fetch(server->launch_url(), "");
        ASSERT_EQ(f.status, 302);
        // Takes the name and value up to the first semicolon: from "zuv_session=abc; Path=/" it
        // keeps "zuv_session=abc", the form a Cookie header needs.
        auto pos = f.headers.find("zuv_session=");
        ASSERT_NE(pos, std::string::npos);
        cookie = f.headers.substr(pos, f.headers.find(';', pos) - pos);
    }
    void TearDown() override {
        // The thread must be joined before the members are destroyed, since destroying a joinable
        // std::thread ends the process. Without releasing the guard and stopping `io`, join could
        // wait forever. The folder goes last, when no request can be reading from it.
        server->stop();
        guard.reset();
        io.stop();
        thread.join();
        fs::remove_all(dir);
    }
    std::string asset(const fs::path& p) { return server->origin() + "/asset/" + enc(p.string()); }

    fs::path dir;
    std::string content, cookie;
    // Shared with the running server: a grant added in the middle of a test takes effect on the
    // next request.
    shell::AssetScope scope;
    // Declared before the guard and the server, which use it, so that it is destroyed after them.
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::unique_ptr<shell::Server> server;
    std::thread thread;
    std::mutex calls_mu;
    std::vector<command::CallPtr> calls;
};

// One binary message on the bridge: the 4-byte header length, the JSON header, the body.
std::string binary_message(const json& header, size_t body_size) {
    std::string h = header.dump();
    std::string m(4, '\0');
    // The length goes out lowest byte first: 300 is 0x12C, so the four bytes are 2C 01 00 00.
    for (int i = 0; i < 4; ++i) m[static_cast<size_t>(i)] = static_cast<char>((h.size() >> (8 * i)) & 0xff);
    m += h;
    m.append(body_size, 'x');
    return m;
}

}  // namespace

// A raw body past its command's limit is dropped while it is read: the call arrives with no body and the
// length the page sent. Bodies within it, other commands and text calls arrive as sent.
TEST_F(ServerTest, ABodyPastItsCommandsLimitIsNeverKept) {
    namespace beast = boost::beast;
    // Never run: the client side uses only blocking calls, so it needs no thread of its own.
    boost::asio::io_context cio;
    boost::asio::ip::tcp::socket sock(cio);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
    beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(sock));
    // The decorator captures these by reference, so they have to outlive the handshake that calls
    // it.
    const std::string origin = server->origin(), cookie_line = cookie;
    ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
        req.set(beast::http::field::origin, origin);
        req.set(beast::http::field::cookie, cookie_line);
    }));
    ws.handshake(origin.substr(std::string("http://").size()), "/ipc");
    ws.binary(true);
    // 25,165,824 bytes, far above the limit of 1,000, so the length reported for the dropped body
    // can't be mistaken for the limit.
    const size_t big = 24u << 20;
    ws.write(boost::asio::buffer(binary_message({{"id", 1}, {"cmd", "limited"}, {"headers", {{"X-Job", "j"}}}}, big)));
    // Exactly at the limit, which is inclusive: this body must arrive whole.
    ws.write(boost::asio::buffer(binary_message({{"id", 2}, {"cmd", "limited"}, {"headers", {{"X-Job", "j"}}}}, 1000)));
    ws.write(boost::asio::buffer(binary_message({{"id", 3}, {"cmd", "other"}, {"headers", {{"X-Job", "j"}}}}, 5000)));
    ws.text(true);
    ws.write(boost::asio::buffer(json({{"id", 4}, {"cmd", "limited"}, {"args", json::object()}}).dump()));
    beast::flat_buffer answer;
    // Each call is recorded before its answer goes out, so after four answers all four are in
    // `calls`. The contents of the answers don't matter here.
    for (int i = 0; i < 4; ++i) ws.read(answer);
    ws.close(beast::websocket::close_code::normal);

    std::lock_guard lk(calls_mu);
    ASSERT_EQ(calls.size(), 4u);
    // Looked up by id, so the checks don't depend on the order in which the calls arrived.
    std::map<int64_t, command::CallPtr> by_id;
    for (auto& c : calls) by_id[c->id()] = c;
    // A dropped body doesn't turn the call into a text call: it is still raw and keeps its
    // headers, and only body_length() against the empty body shows that something was dropped.
    EXPECT_TRUE(by_id[1]->raw());
    EXPECT_EQ(by_id[1]->body_length(), big);
    EXPECT_TRUE(by_id[1]->body().empty());
    ASSERT_NE(by_id[1]->header("x-job"), nullptr);
    EXPECT_EQ(*by_id[1]->header("x-job"), "j");
    EXPECT_EQ(by_id[2]->body().size(), 1000u);
    EXPECT_EQ(by_id[2]->body_length(), 1000u);
    EXPECT_EQ(by_id[3]->body().size(), 5000u);
    EXPECT_TRUE(by_id[3]->raw());
    EXPECT_FALSE(by_id[4]->raw());
}

// Only the application's own origin gets a bridge: a page of any other origin (another port of the same host,
// another scheme, a sandboxed page, none) is refused at the upgrade and none of its calls, the program's
// commands included, arrives. The calls that do arrive come from the window "main", as a local page.
TEST_F(ServerTest, OnlyTheApplicationsOwnOriginReachesTheCommands) {
    namespace beast = boost::beast;
    const std::string own = server->origin();
    const std::string port = std::to_string(server->port());
    // A neighbouring port, which differs from the server's own in every case: 65535 has no
    // successor, so 1 is taken instead.
    const std::string other_port = std::to_string(server->port() == 65535 ? 1 : server->port() + 1);
    // The near misses change one part of the accepted origin each: the port, the host name, the
    // scheme, or a trailing slash. The comparison is therefore exact, and "localhost" doesn't pass
    // for 127.0.0.1.
    struct Case {
        std::string origin;  // empty: no Origin header
        bool accepted;
    } cases[] = {
        {own, true},
        {"http://127.0.0.1:" + other_port, false},
        {"http://localhost:" + port, false},
        {"https://127.0.0.1:" + port, false},
        {own + "/", false},
        {"null", false},
        {"", false},
        {"http://evil.example", false},
    };
    int64_t id = 0;
    for (const auto& c : cases) {
        boost::asio::io_context cio;
        boost::asio::ip::tcp::socket sock(cio);
        sock.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
        beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(sock));
        // The cookie is valid in every case, so the origin alone decides whether the upgrade
        // succeeds.
        const std::string origin = c.origin, cookie_line = cookie;
        ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
            if (!origin.empty()) req.set(beast::http::field::origin, origin);
            req.set(beast::http::field::cookie, cookie_line);
        }));
        beast::websocket::response_type res;
        beast::error_code ec;
        // This overload reports a refusal through `ec` instead of throwing, and keeps the server's
        // response in `res`, where the 403 is read.
        ws.handshake(res, "127.0.0.1:" + port, "/ipc", ec);
        EXPECT_EQ(!ec, c.accepted) << c.origin;
        if (ec) {
            EXPECT_EQ(res.result_int(), 403u) << c.origin;
            continue;
        }
        ws.text(true);
        ws.write(
            boost::asio::buffer(json({{"id", ++id}, {"cmd", "project_open"}, {"args", {{"dir", "/tmp"}}}}).dump()));
        beast::flat_buffer answer;
        ws.read(answer);
        ws.close(beast::websocket::close_code::normal);
    }
    std::lock_guard lk(calls_mu);
    // One accepted origin, one call: nothing else may have reached the handler.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->cmd(), "project_open");
    EXPECT_EQ(calls[0]->caller().window, "main");
    EXPECT_TRUE(calls[0]->caller().local);
}

TEST_F(ServerTest, ServesWholeFilesAndRanges) {
    Fetch whole = fetch(asset(dir / "in" / "clip.mp4"), cookie);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_NE(whole.headers.find("Content-Type: video/mp4"), std::string::npos);
    EXPECT_NE(whole.headers.find("Accept-Ranges: bytes"), std::string::npos);

    struct Case {
        const char* range;
        // Both bounds are inclusive. With 1,048,576 bytes, "-500" means 1048076 to 1048575, and
        // "1048000-99999999" is cut at the end of the file, giving 576 bytes.
        size_t first, last;
    } cases[] = {{"0-99", 0, 99},
                 {"1000-", 1000, content.size() - 1},
                 {"-500", content.size() - 500, content.size() - 1},
                 {"1048000-99999999", 1048000, content.size() - 1}};
    for (auto& c : cases) {
        Fetch f = fetch(asset(dir / "in" / "clip.mp4"), cookie, c.range);
        EXPECT_EQ(f.status, 206) << c.range;
        // The 1 is added because the last byte counts: 0-99 is 100 bytes.
        EXPECT_EQ(f.body, content.substr(c.first, c.last - c.first + 1)) << c.range;
        std::string cr = "Content-Range: bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" +
                         std::to_string(content.size());
        EXPECT_NE(f.headers.find(cr), std::string::npos) << c.range << "\n" << f.headers;
    }
    // The range starts beyond the last byte, so there is nothing to cut it down to, unlike an end
    // that is too large.
    Fetch beyond = fetch(asset(dir / "in" / "clip.mp4"), cookie, "2000000-");
    EXPECT_EQ(beyond.status, 416);
    Fetch head = fetch(asset(dir / "in" / "clip.mp4"), cookie, "", true);
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.headers.find("Content-Length: 1048576"), std::string::npos);
}

TEST_F(ServerTest, AnswersOnlyInsideItsScope) {
    EXPECT_EQ(fetch(asset(dir / "out" / "secret.txt"), cookie).status, 403);
    EXPECT_EQ(fetch(asset(dir / "in" / "link.txt"), cookie).status, 403);  // a link out of the scope
    // Read as text, this path starts with the granted folder; only resolving the ".." shows that
    // it leaves it.
    EXPECT_EQ(
        fetch(server->origin() + "/asset/" + enc((dir / "in" / ".." / "out" / "secret.txt").string()), cookie).status,
        403);
    // Inside the scope a missing file is a 404; outside it the answer is 403.
    EXPECT_EQ(fetch(asset(dir / "in" / "missing.mp4"), cookie).status, 404);
    EXPECT_EQ(fetch(asset(dir / "in" / "clip.mp4"), "").status, 403);  // no cookie
    // Grants this one file, and the address refused with 403 at the start of the test is now
    // served.
    scope.allow_file(dir / "out" / "secret.txt");
    EXPECT_EQ(fetch(asset(dir / "out" / "secret.txt"), cookie).body, "private");
}

// A pipe (or any other special file) in a granted folder is refused without being opened: opening it would
// wait for a writer and hold the I/O thread (this server has one), so the next request would never be answered.
TEST_F(ServerTest, APipeInTheScopeIsRefusedAndTheServerKeepsAnswering) {
    ASSERT_EQ(::mkfifo((dir / "in" / "pipe.mp4").c_str(), 0600), 0);
    // Repeated, then followed by an ordinary request: a thread stuck on the pipe would show as a
    // timeout in fetch and a status of 0.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fetch(asset(dir / "in" / "pipe.mp4"), cookie).status, 404);
    EXPECT_EQ(fetch(asset(dir / "in" / "clip.mp4"), cookie).body, content);
}

// What is read is what was checked: links and folders swapped between the check and the read never let
// outside bytes through. Bounded: a few thousand requests while another thread swaps.
TEST_F(ServerTest, SwappingLinksDuringRequestsNeverServesOutsideBytes) {
    fs::create_directories(dir / "in" / "real");
    std::ofstream(dir / "in" / "real" / "f.txt") << "inside";
    std::ofstream(dir / "in" / "inside.txt") << "inside";
    // Has the same name as the file in `real`, so "d/f.txt" exists whichever folder `d` points to
    // and only the content tells them apart.
    std::ofstream(dir / "out" / "f.txt") << "private";
    // create_symlink fails on a name that exists, so the link is made under a temporary name,
    // cleared first, and then renamed over the old one.
    auto place = [&](const fs::path& target, const fs::path& at) {
        fs::path tmp = at.string() + ".new";
        fs::remove(tmp);
        fs::create_symlink(target, tmp);
        fs::rename(tmp, at);  // atomic: the name always stands for one of the two
    };
    // Both names must exist before the first request. `swap.txt` tests a link as the last part of
    // a path, `d` a link in the middle of one.
    place(dir / "in" / "inside.txt", dir / "in" / "swap.txt");
    place(dir / "in" / "real", dir / "in" / "d");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (bool out = true; !stop.load(); out = !out) {
            place(out ? dir / "out" / "secret.txt" : dir / "in" / "inside.txt", dir / "in" / "swap.txt");
            place(out ? dir / "out" : dir / "in" / "real", dir / "in" / "d");
        }
    });
    int served = 0, leaked = 0;
    for (int i = 0; i < 3000; ++i) {
        Fetch f = fetch(asset(i % 2 ? dir / "in" / "swap.txt" : dir / "in" / "d" / "f.txt"), cookie);
        if (f.status == 200) ++served;
        // A refusal is a correct answer while the name points outside, so only a 200 with other
        // content counts as a leak.
        if (f.status == 200 && f.body != "inside") ++leaked;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, 0);
    EXPECT_GT(served, 0);  // the inside file is still served when the names stand for it
}

TEST_F(ServerTest, PagesGoOutAsStoredToClientsThatTakeBrotliAndDecodedToOthers) {
    struct Case {
        const char* path;
        // The header decides between the forms: "*" covers br, but "br;q=0, *" does not, because
        // the named refusal outweighs the wildcard.
        const char* accept;  // nullptr: no Accept-Encoding at all
        bool stored;
    } cases[] = {
        {"/", "gzip, deflate, br", true},
        {"/", "br;q=0.5", true},
        {"/", "*", true},
        {"/", nullptr, false},
        {"/", "gzip", false},
        {"/", "br;q=0, *", false},
        {"/damaged", "br", false},  // nothing stored to hand over: the decoding path answers
    };
    for (const Case& c : cases) {
        // HEAD must announce the same headers as GET, the length of the chosen form included, with
        // an empty body.
        for (bool head : {false, true}) {
            Fetch f = fetch(server->origin() + c.path, cookie, "", head, c.accept);
            const std::string what = std::string(c.path) + " " + (c.accept ? c.accept : "-") + (head ? " HEAD" : "");
            EXPECT_EQ(f.status, 200) << what;
            EXPECT_EQ(f.headers.find("Content-Encoding: br") != std::string::npos, c.stored) << what;
            // Present on both forms, so a cache won't give the stored form to a client that can't
            // decode it.
            EXPECT_NE(f.headers.find("Vary: Accept-Encoding"), std::string::npos) << what;
            EXPECT_NE(f.headers.find(c.stored ? "Content-Length: 6" : "Content-Length: 2"), std::string::npos) << what;
            EXPECT_EQ(f.body, head ? "" : c.stored ? "stored" : "hi") << what;
        }
    }
}

TEST(AcceptEncoding, NamedOrCoveredByTheWildcardWithAWeightAboveZero) {
    struct Case {
        // Names match without regard to case and as whole tokens, so "BR" counts but "xbr" and
        // "brotli" don't. A weight above 1 or one that isn't a number is treated as not accepted.
        const char* header;
        bool br;
    } cases[] = {
        {"", false},       {"br", true},           {"gzip, deflate, br, zstd", true},
        {"BR", true},      {" br ;q=1", true},     {"br;q=0.001", true},
        {"br;q=0", false}, {"br;q=0.000", false},  {"*", true},
        {"*;q=0", false},  {"br;q=0, *", false},   {"gzip, *;q=0.1", true},
        {"brotli", false}, {"xbr", false},         {"br;q=2", false},
        {"br;q=x", false}, {"gzip;q=0, br", true}, {"identity", false},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::accepts_coding(c.header, "br"), c.br) << c.header;
}

TEST(RangeHeader, Parses) {
    shell::ByteRange r{};
    EXPECT_EQ(shell::parse_range("", 100, r), shell::RangeParse::None);
    // Several ranges at once and text that isn't a range both give None, the same result as no
    // header, and not an error.
    EXPECT_EQ(shell::parse_range("bytes=0-1,5-6", 100, r), shell::RangeParse::None);
    EXPECT_EQ(shell::parse_range("bytes=abc", 100, r), shell::RangeParse::None);
    // In 100 bytes the last offset is 99, so a start at 100 selects nothing, and neither does a
    // suffix of length 0.
    EXPECT_EQ(shell::parse_range("bytes=100-", 100, r), shell::RangeParse::Unsatisfiable);
    EXPECT_EQ(shell::parse_range("bytes=-0", 100, r), shell::RangeParse::Unsatisfiable);
    // A suffix longer than the file is cut to the whole of it: 200 of 100 bytes gives 0 to 99.
    ASSERT_EQ(shell::parse_range("bytes=-200", 100, r), shell::RangeParse::Ok);
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.last, 99u);
}

TEST(PercentDecode, RejectsBrokenEscapes) {
    // Starts false so that the success below must set it. The loop is then entered with true, so
    // the first broken escape must clear it.
    bool ok = false;
    EXPECT_EQ(shell::percent_decode("%2Fa%20b", ok), "/a b");
    EXPECT_TRUE(ok);
    for (const char* bad : {"%", "%2", "%zz", "a%2"}) {
        shell::percent_decode(bad, ok);
        EXPECT_FALSE(ok) << bad;
    }
}
