// Web image downloads: the host and address tests, the address parse, and real downloads with libcurl from
// the stand-in image host on the loopback, reached through the test's own resolver: picture kinds by their
// bytes, the size limit, a lying length, redirects, status texts, the cache, and every refusal.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "net/address.hpp"
#include "net/download.hpp"
#include "project/store.hpp"
#include "shell/scope.hpp"
#include "state/state.hpp"
#include "support/command_host.hpp"
#include "support/shell_tools.hpp"

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;
using namespace zuv;
using namespace zuv::net;

// Exercises the download path from pure text checks outward: host and address predicates run with
// no socket, the refusal test runs with no open project, and the fixture runs full downloads
// against a child process. Every name goes through a fixed table, and each address that passes the
// checks is then dialled on one loopback port, so a refusal has to come from the checks and not
// from a failed connection. The fixture gives each test a new project folder, while the child
// process and its request counter are shared by the suite. Tests therefore compare the counter
// before and after a step and never expect an absolute value.
extern char** environ;

namespace {

// Keeps the folder in a member because TearDown has to delete the same one that SetUp made.
class Env : public ::testing::Environment {
public:
    void SetUp() override { zuv::testing::private_home(home = zuv::testing::temp_folder("net-home"), true); }
    void TearDown() override { fs::remove_all(home); }
    fs::path home;
};
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the pointer, so nothing here deletes it.
auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// Folds success and failure into one string, so a single EXPECT_EQ can check either outcome and
// print the real error text on a mismatch. Success reads "(ok)".
template <class T>
std::string err_of(const Result<T>& r) {
    return r.ok() ? "(ok)" : r.error().display();
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The image host, started once for the whole suite.
struct Host {
    pid_t pid = -1;
    uint16_t port = 0;
    // Learns the port from the child itself: its standard output is a pipe, and the first line it
    // prints is the port number. Reading that line also serves as the wait for the child to start,
    // so no test connects before the port is known.
    void start() {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child gets the pipe's write end as its standard output. The parent closes its own
        // copy after the spawn; if it stayed open, a child that died early would never produce end
        // of file and the read loop would hang.
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        char* argv[] = {const_cast<char*>(ZUV_IMAGE_HOST), nullptr};
        // posix_spawn returns the error number directly instead of setting errno, hence the
        // comparison with 0.
        ASSERT_EQ(posix_spawn(&pid, ZUV_IMAGE_HOST, &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // Read byte by byte up to the newline. If the child exits without printing, the line stays
        // empty and std::stoi throws.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        port = static_cast<uint16_t>(std::stoi(line));
    }
    void stop() {
        // The guard matters because pid starts at -1, and kill with -1 signals every process the
        // user is allowed to signal. The waitpid that follows reaps the child so it doesn't linger
        // as a zombie.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st;
            ::waitpid(pid, &st, 0);
        }
    }
};
Host g_host;

// Names as the test's resolver knows them: public-looking addresses of the documentation ranges, and
// private ones. Every checked address is reached at the image host.
const std::map<std::string, std::vector<std::string>> kNames = {
    {"images.test", {"203.0.113.7"}},        {"v6.test", {"2001:db8::7"}},
    {"private.test", {"10.0.0.5"}},          {"loop.test", {"127.0.0.1"}},
    {"mapped.test", {"::ffff:192.168.1.1"}}, {"mixed.test", {"203.0.113.8", "192.168.1.1"}},
};

Network test_network(uint16_t port) {
    Network n;
    n.resolve = [](const std::string& host, uint16_t) -> Result<std::vector<ip::address>> {
        auto it = kNames.find(host);
        if (it == kNames.end()) return AppError::message("Could not resolve host: " + host);
        std::vector<ip::address> out;
        for (auto& a : it->second) out.push_back(ip::make_address(a));
        return out;
    };
    n.reach = [port](const ip::address&, uint16_t) { return std::pair<std::string, uint16_t>("127.0.0.1", port); };
    return n;
}

struct DownloadTest : ::testing::Test {
    static void SetUpTestSuite() { g_host.start(); }
    static void TearDownTestSuite() { g_host.stop(); }
    // Creates the project as the subfolder "P" of the temporary folder, and downloads are expected
    // under it. If the assertion fails, the test body is skipped but TearDown still runs.
    void SetUp() override {
        auto r = project::project_create(scope, state, dir.string(), "P");
        ASSERT_TRUE(r.ok()) << err_of(r);
        root = dir / "P";
    }
    // The project is closed before its folder is removed, so the state doesn't keep an open
    // project whose files are gone.
    void TearDown() override {
        project::project_close(state);
        fs::remove_all(dir);
    }
    Result<fs::path> get(const std::string& url) { return net::download_image(state, url, network); }
    std::string url(const std::string& path) { return "http://images.test" + path; }
    // How many requests the host has answered (its /count, asked over a socket of the test's own).
    long served() {
        // A raw socket keeps the count independent of the download code under test. Asking for it
        // must not raise it: the tests below expect two calls with no download between them to
        // return the same number.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(g_host.port);
        EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        std::string req = "GET /count HTTP/1.1\r\nHost: x\r\n\r\n", out;
        EXPECT_EQ(::send(s, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
        char buf[512];
        // Reads until the peer closes, so the host has to end the connection after its answer or
        // this loop would block.
        for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
        ::close(s);
        // The body starts four bytes after the blank line is found, past "\r\n\r\n", and holds the
        // number alone or at its start.
        return std::stol(out.substr(out.find("\r\n\r\n") + 4));
    }
    // Lists temporary files left in the downloads folder, recognised by ".part." in the name. A
    // project that has no such folder yet gives an empty list.
    std::vector<fs::path> parts() {
        std::vector<fs::path> out;
        if (fs::exists(root / "downloads"))
            for (auto& e : fs::directory_iterator(root / "downloads"))
                if (e.path().filename().string().find(".part.") != std::string::npos) out.push_back(e.path());
        return out;
    }

    fs::path dir = zuv::testing::temp_folder("net-p");
    fs::path root;
    state::AppState state;
    shell::AssetScope scope;
    // GoogleTest constructs the fixture for each test after SetUpTestSuite has run, so the port is
    // already filled in when it is copied here.
    Network network = test_network(g_host.port);
};

}  // namespace

TEST(HostTest, TheTextTestWithTrailingDotsStripped) {
    for (const char* h : {"localhost", "LOCALHOST", "localhost.", "localhost..", "a.localhost", "printer.local",
                          "printer.local.", "db.internal", "127.0.0.1", "10.1.2.3", "172.31.0.1", "169.254.1.1",
                          "192.168.0.1", "0.0.0.0", "[::1]", "::1", "[::]", "[fe80::1]", "[fd00::2]"})
        EXPECT_TRUE(is_non_public_host(h)) << h;
    for (const char* h : {"172.32.0.1", "192.169.0.1", "example.com", "local", "[2001:db8::1]", "8.8.8.8",
                          "[::ffff:7f00:1]" /* the address test decides this one */})
        EXPECT_FALSE(is_non_public_host(h)) << h;
}

TEST(HostTest, TheAddressTestUnwrapsIpv4InsideIpv6) {
    for (const char* a : {"0.1.2.3",
                          "10.0.0.1",
                          "127.0.0.1",
                          "169.254.9.9",
                          "172.16.0.1",
                          "192.168.7.7",
                          "100.64.0.1",
                          "100.127.255.255",
                          "192.0.0.8",
                          "198.18.0.1",
                          "198.19.255.255",
                          "224.0.0.1",
                          "239.255.255.250",
                          "240.0.0.1",
                          "255.255.255.255",
                          "::",
                          "::1",
                          "fc00::1",
                          "fdff::1",
                          "fe80::1",
                          "febf::1",
                          "fec0::1",
                          "feff::1",
                          "ff02::1",
                          "::ffff:127.0.0.1",
                          "::ffff:10.0.0.1",
                          "::127.0.0.1",
                          "::10.0.0.1",
                          "64:ff9b::10.0.0.1",
                          "64:ff9b::127.0.0.1",
                          "2002:7f00:1::",
                          "2002:c0a8:101::1",
                          "64:ff9b:1::8.8.8.8",  // local-use NAT64: wherever the network's translator leads
                          "64:ff9b:1:ffff::1",
                          "::ffff:0:8.8.8.8",  // IPv4-translated
                          "::ffff:0:0:0"})
        EXPECT_TRUE(is_non_public_address(ip::make_address(a))) << a;
    for (const char* a :
         {"8.8.8.8", "100.128.0.1", "172.32.0.1", "198.20.0.1", "203.0.113.7", "2001:db8::1", "::ffff:8.8.8.8",
          "64:ff9b::8.8.8.8", "2002:808:808::1", "2606:4700::1111", "64:ff9b:2::1", "::fffe:0:8.8.8.8"})
        EXPECT_FALSE(is_non_public_address(ip::make_address(a))) << a;
}

TEST(HostTest, OneParseOfTheAddress) {
    struct Case {
        const char* text;
        const char* host;     // nullptr: not a web address
        const char* literal;  // the address a numeric host stands for
        uint16_t port;
    };
    // A null literal with a host present means the host is a name still to be resolved. Ports left
    // out of the text are expected as 80 for http.
    const Case cases[] = {
        {"not a url", nullptr, nullptr, 0},
        {"http://", nullptr, nullptr, 0},
        {"http://1.2.3.256/", nullptr, nullptr, 0},
        {"  HTTP://Images.EXAMPLE.com/a.png\n", "images.example.com", nullptr, 80},
        {"https://example.com:8443/x", "example.com", nullptr, 8443},
        {"http://0x7f.1/", "127.0.0.1", "127.0.0.1", 80},
        {"http://2130706433/", "127.0.0.1", "127.0.0.1", 80},
        {"http://0177.0.0.1/", "127.0.0.1", "127.0.0.1", 80},
        {"http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]", "::ffff:127.0.0.1", 80},
        {"http:\\\\example.com\\a", "example.com", nullptr, 80},
        {"http://%6C%6F%63alhost/", "localhost", nullptr, 80},
        // Neither an address nor a name: the URL library alone reads 1.2.3.4 and a path ".5".
        {"http://1.2.3.4.5/x", nullptr, nullptr, 0},
        {"http://1.2.3.4.5:80/x", nullptr, nullptr, 0},
        {"http://a..b/x", nullptr, nullptr, 0},
        {"http://-.-*/x", nullptr, nullptr, 0},
        {"http://a.b_c-d.example/x", "a.b_c-d.example", nullptr, 80},
        {"http://example.com./x", "example.com.", nullptr, 80},
        // The port's digits as given: the URL library alone reads 99999 as 34463.
        {"http://1.2.3.4:99999/x", nullptr, nullptr, 0},
        {"http://example.com:65536/x", nullptr, nullptr, 0},
        {"http://example.com:65535/x", "example.com", nullptr, 65535},
        {"http://example.com:0080/x", "example.com", nullptr, 80},
    };
    for (const auto& c : cases) {
        auto w = web_address_parse(c.text);
        if (!c.host) {
            EXPECT_FALSE(w.has_value()) << c.text;
            continue;
        }
        // Has to be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(w.has_value()) << c.text;
        EXPECT_EQ(w->scheme.substr(0, 4), "http") << c.text;
        EXPECT_EQ(w->host, c.host) << c.text;
        EXPECT_EQ(w->port, c.port) << c.text;
        if (c.literal) {
            ASSERT_TRUE(w->literal.has_value()) << c.text;
            EXPECT_EQ(*w->literal, ip::make_address(c.literal)) << c.text;
        } else {
            EXPECT_FALSE(w->literal.has_value()) << c.text;
        }
    }
    // Fixed values keep the names stable: saved pictures are found again by this name, so a
    // changed function would miss every file already in a project. Names depend on letter case
    // even where two addresses differ only by that.
    EXPECT_EQ(download_name(""), "cbf29ce484222325");
    EXPECT_EQ(download_name("a"), "af63dc4c8601ec8c");
    EXPECT_NE(download_name("http://x/A"), download_name("http://x/a"));
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// Refused before any request, and before the project is looked at.
TEST(DownloadRefusals, BadAndNonPublicAddressesWithoutAProject) {
    state::AppState state;  // no project
    // Port 1 has no image host behind it, so a row that got as far as a request would end in a
    // different error text.
    const Network n = test_network(1);
    const std::pair<const char*, const char*> cases[] = {
        {"not a url", kNotAWebAddress},
        {"ftp://example.com/a.png", kNotPublic},
        {"file:///etc/passwd", kNotPublic},
        {"data:image/png;base64,iVBORw0KGgo=", kNotPublic},
        {"http://localhost:8080/a.png", kNotPublic},
        {"http://localhost./a.png", kNotPublic},
        {"http://printer.local/a.png", kNotPublic},
        {"http://127.0.0.1/a.png", kNotPublic},
        {"http://10.1.2.3/a.png", kNotPublic},
        {"http://172.31.0.1/a.png", kNotPublic},
        {"http://169.254.1.1/a.png", kNotPublic},
        {"http://[::1]/a.png", kNotPublic},
        {"http://[fe80::1]/a.png", kNotPublic},
        {"http://0x7f000001/a.png", kNotPublic},
        {"http://1.2.3.4.5/a.png", kNotAWebAddress},
        {"http://images.test:99999/a.png", kNotAWebAddress},
        {"http://images.test/png", state::kNoProject},
    };
    // The state has no project, so every row could fail for that reason too. Getting the address
    // error first proves the order of the checks, and only the last row, whose address is
    // acceptable, reaches kNoProject.
    for (auto [url, answer] : cases) EXPECT_EQ(err_of(net::download_image(state, url, n)), answer) << url;
    // The same order has to hold through the command interface, which puts "err: " in front of the
    // message.
    zuv::testing::CommandHost host(state);
    EXPECT_EQ(host.reply("download_image", {{"url", "not a url"}}), std::string("err: ") + kNotAWebAddress);
    EXPECT_EQ(host.reply("download_image", {{"url", "https://example.com/a.png"}}),
              std::string("err: ") + state::kNoProject);
}

TEST_F(DownloadTest, AddressesThatTurnOutPrivateAreRefused) {
    const char* urls[] = {
        "http://[::ffff:127.0.0.1]/png",  // IPv4 inside IPv6, literally
        "http://[::ffff:10.0.0.1]/png",  "http://[64:ff9b::7f00:1]/png",
        "http://private.test/png",  // names that resolve to a private address
        "http://loop.test/png",          "http://mapped.test/png",
        "http://mixed.test/png",  // one address of several is enough
    };
    // Taken before the refused downloads so the later comparison covers all of them. A refusal
    // issued after the request had been sent would give the right text but a higher count.
    const long before = served();
    for (const char* u : urls) EXPECT_EQ(err_of(get(u)), kNotPublic) << u;
    EXPECT_EQ(served(), before);  // nothing was asked of any host
    // rfind with position 0 is a starts-with test. A failed lookup is reported as a download
    // failure, not as a non-public address, and the detail after the prefix is left open.
    EXPECT_EQ(err_of(get("http://nowhere.test/png")).rfind(kCouldNotDownload, 0), 0u);
}

TEST_F(DownloadTest, PicturesAreRecognisedByTheirBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/png", "png"}, {"/jpg", "jpg"}, {"/jpg3", "jpg"}, {"/webp", "webp"}, {"/gif", "gif"},
    };
    for (auto [path, ext] : cases) {
        auto r = get(url(path));
        ASSERT_TRUE(r.ok()) << path << ": " << err_of(r);
        // The extension comes from the content, since none of these paths has one: "/jpg3" is
        // saved as the hash of the full address plus ".jpg".
        EXPECT_EQ(*r, root / "downloads" / (download_name(url(path)) + "." + ext));
        EXPECT_GT(fs::file_size(*r), 2u);
    }
    // Reached by an IPv6 address and a literal public address too, each pinned to the checked address.
    EXPECT_EQ(err_of(get("http://v6.test/png")), "(ok)");
    EXPECT_EQ(err_of(get("http://203.0.113.9/gif")), "(ok)");
    for (const char* path : {"/webp12", "/html", "/svg"}) EXPECT_EQ(err_of(get(url(path))), kNotAPicture) << path;
    // Covers the rejected bodies as well: content that turns out not to be a picture must not
    // leave its temporary file behind.
    EXPECT_TRUE(parts().empty());
}

TEST_F(DownloadTest, TheSizeLimitAndALyingLength) {
    // The limit is inclusive: exactly kBodyLimit bytes are saved, and one byte more is refused.
    const std::string limit = std::to_string(kBodyLimit), over = std::to_string(kBodyLimit + 1);
    auto ok = get(url("/size/" + limit));
    ASSERT_TRUE(ok.ok()) << err_of(ok);
    EXPECT_EQ(fs::file_size(*ok), kBodyLimit);
    EXPECT_EQ(err_of(get(url("/size/" + over))), kTooBig);
    EXPECT_EQ(err_of(get(url("/nolength/" + over))), kTooBig);
    EXPECT_EQ(err_of(get(url("/short"))), kBodyFailed);  // promises 1000 bytes, sends 100
    EXPECT_TRUE(parts().empty());
    // After a failure no finished file may exist under any picture extension, or the next request
    // for that address would take it from disk as a good download. The explicit std::string gives
    // the braced list a single element type.
    for (const std::string& p : {"/size/" + over, "/nolength/" + over, std::string("/short")})
        for (const char* ext : {"jpg", "png", "webp", "gif"})
            EXPECT_FALSE(fs::exists(root / "downloads" / (download_name(url(p)) + "." + ext))) << p;
}

// Five redirects are the most that is followed; the sixth turns the result into a download
// failure.
TEST_F(DownloadTest, RedirectsAreFollowedByHandAndCheckedEachTime) {
    EXPECT_EQ(err_of(get(url("/redirect/5"))), "(ok)");
    auto six = get(url("/redirect/6"));
    EXPECT_EQ(err_of(six).rfind(kCouldNotDownload, 0), 0u) << err_of(six);
    // Encodes every byte, so slashes and colons in the target stay inside one path segment: "h"
    // becomes %68. The loop variable is unsigned because a negative char would be widened and
    // print more than two digits. Four bytes hold the percent sign, two digits and the terminator.
    auto to = [&](const std::string& target) {
        std::string enc;
        for (unsigned char c : target) {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            enc += b;
        }
        return url("/to/" + enc);
    };
    EXPECT_EQ(err_of(get(to("http://images.test/gif"))), "(ok)");
    for (const char* target : {"http://10.0.0.5/png", "http://private.test/png", "http://[::ffff:127.0.0.1]/png",
                               "http://localhost./png", "ftp://images.test/png", "file:///etc/hostname",
                               "http://[64:ff9b:1::a00:5]/png", "http://[::ffff:0:808:808]/png"})
        EXPECT_EQ(err_of(get(to(target))), kNotPublic) << target;
}

TEST_F(DownloadTest, StatusTexts) {
    const std::pair<int, const char*> cases[] = {
        {404, "The image address answered 404 Not Found"},
        {500, "The image address answered 500 Internal Server Error"},
        {304, "The image address answered 304 Not Modified"},
        {302, "The image address answered 302 Found"},  // a redirect without a Location
        {599, "The image address answered 599 <unknown status code>"},
    };
    // Only a redirect with a target counts as one: 304, and 302 without a Location, are reported
    // like any other failed status.
    for (auto [code, answer] : cases) EXPECT_EQ(err_of(get(url("/status/" + std::to_string(code)))), answer);
    auto refused = net::download_image(state, "http://images.test/png", test_network(1));  // nothing listens there
    EXPECT_EQ(err_of(refused).rfind(kCouldNotDownload, 0), 0u) << err_of(refused);
}

TEST_F(DownloadTest, ASavedPictureIsReusedWithoutAFetch) {
    auto first = get(url("/png"));
    ASSERT_TRUE(first.ok()) << err_of(first);
    // Read after the first download, so an unchanged count afterwards proves the second answer
    // came from disk.
    const long after_first = served();
    auto again = get(url("/png"));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(served(), after_first);

    // Another text of the same address is another file, fetched again.
    auto other = get(url("/png#again"));
    ASSERT_TRUE(other.ok()) << err_of(other);
    EXPECT_NE(*other, *first);
    EXPECT_EQ(served(), after_first + 1);

    // An empty saved file is passed over; a saved PNG stands even where the address would give a JPEG.
    const std::string stem = download_name(url("/jpg"));
    // Opening the stream is enough to create an empty .jpg. The .png gets five bytes that are no
    // picture at all, which shows that a saved file is accepted for being non-empty and its
    // content is not examined again.
    std::ofstream(root / "downloads" / (stem + ".jpg")).flush();
    std::ofstream(root / "downloads" / (stem + ".png"), std::ios::binary) << "saved";
    const long before = served();
    auto saved = get(url("/jpg"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->filename(), stem + ".png");
    EXPECT_EQ(slurp(*saved), "saved");
    EXPECT_EQ(served(), before);
}

// Both calls work on the same AppState from different threads, so download_image has to tolerate
// that. Whichever finishes last, the one final file must be whole.
TEST_F(DownloadTest, TwoDownloadsOfOneAddressNeverShareATemporaryFile) {
    const std::string u = url("/size/20000000");
    // std::launch::async forces real threads; the default policy may defer the work until get(),
    // which would run the two downloads one after the other. The large body gives them time to
    // overlap.
    auto a = std::async(std::launch::async, [&] { return get(u); });
    auto b = std::async(std::launch::async, [&] { return get(u); });
    // Both results are collected before the first assertion, so neither thread is still using the
    // fixture when a failure returns early.
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra.ok()) << err_of(ra);
    ASSERT_TRUE(rb.ok()) << err_of(rb);
    EXPECT_EQ(*ra, *rb);
    // The exact size would be wrong if one download had truncated or added to the other's data.
    EXPECT_EQ(fs::file_size(*ra), 20000000u);
    EXPECT_TRUE(parts().empty());
}
