// The account: record readers, tokens, the saved session in a real Secret Service, the platform requests and
// browser sign-in, against the stand-in platform server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "auth/records.hpp"
#include "auth/requests.hpp"
#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "shell/window.hpp"
#include "state/auth.hpp"
#include "support/command_host.hpp"
#include "support/platform_standin.hpp"
#include "support/run_coro.hpp"
#include "support/shell_tools.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace zuv;
using namespace zuv::auth;
using nlohmann::json;
using zuv::testing::fetch;
using zuv::testing::keyring_run;
using zuv::testing::PlatformStandIn;
using zuv::testing::run_coro;

namespace {

// Gives the whole test program one temporary home folder, made before the first test and removed
// after the last.
class Env : public ::testing::Environment {
public:
    void SetUp() override {
        home = zuv::testing::temp_folder("auth-home");
        zuv::testing::private_home(home, !zuv::testing::in_keyring());
    }
    void TearDown() override { fs::remove_all(home); }
    fs::path home;
};
// The initialiser registers the environment before main starts. GoogleTest then owns the object
// and deletes it, so nothing here may.
auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// The account used in token answers and in the stale sessions planted further down.
const char* const kAccount = R"({"id":"u1","name":"Ada","email":"a@example.test","image":null})";

// Both arguments go in as raw JSON text, not as values, so a case can pass "-1", "1e3" or a quoted
// number and test the reader on exactly that spelling.
std::string token_answer(const std::string& expires_in, const std::string& user = kAccount) {
    return R"({"access_token":"at","expires_in":)" + expires_in + R"(,"refresh_token":"rt","user":)" + user + "}";
}

}  // namespace

// ---- records --------------------------------------------------------------------------------------------

TEST(AuthRecords, TokenAnswerReaderIsStrict) {
    struct Case {
        std::string text;
        bool ok;
        std::string fault;  // part of the reader's message
    };
    // expires_in must be written as a plain unsigned integer: 1e3 is refused although it equals
    // 1000, and 2^64 - 1 is accepted. A missing nested member is named with its path, as in
    // `user.email`. With an empty user and no access token, the missing token is the one reported.
    const std::vector<Case> cases = {
        {token_answer("3600"), true, ""},
        // members in any order, other members ignored, white space around the value
        {R"( {"user":{"email":"e","name":"n","id":"i","x":1},"refresh_token":"r","extra":[1],"expires_in":0,"access_token":"a"} )"
         "\r\n\t",
         true, ""},
        {token_answer("3600") + " x", false, "line 1"},
        {token_answer("-1"), false, "`expires_in`"},
        {token_answer("1.5"), false, "`expires_in`"},
        {token_answer("1e3"), false, "`expires_in`"},
        {token_answer("\"60\""), false, "`expires_in`"},
        {token_answer("18446744073709551615"), true, ""},
        {R"({"access_token":"a","access_token":"b","expires_in":1,"refresh_token":"r","user":)" +
             std::string(kAccount) + "}",
         false, "duplicate field `access_token`"},
        {token_answer("1", R"({"id":"u","name":"n"})"), false, "missing field `user.email`"},
        {token_answer("1", R"({"id":"u","name":"n","email":"e","email":"f"})"), false, "duplicate field `email`"},
        {token_answer("1", R"({"id":"u","name":"n","email":7})"), false, "`user.email`"},
        {R"({"expires_in":1,"refresh_token":"r","user":{}})", false, "missing field `access_token`"},
        {"[]", false, "expected"},
        {"", false, "bad JSON"},
    };
    for (const auto& c : cases) {
        auto r = token_response_read(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.text;
        if (!r.ok()) {
            // Only a part of the message is compared, so the surrounding wording and positions may
            // change.
            EXPECT_NE(r.error().display().find(c.fault), std::string::npos) << r.error().display();
        }
    }
    // Accepting the largest value is not enough; it must also arrive unrounded, which a detour
    // through a double would spoil.
    EXPECT_EQ(token_response_read(token_answer("18446744073709551615"))->expires_in,
              std::numeric_limits<uint64_t>::max());
}

TEST(AuthRecords, SessionAndRefusalReaders) {
    // The saved session: extra members read normally; no account, no refresh token or not JSON read as a failure.
    auto s = stored_read(
        R"({"account":{"email":"e","id":"i","name":"n","image":"http://x/p.png"},"x":1,"refresh_token":"r"})");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->account.image, "http://x/p.png");
    // In order: no account, no refresh token, not JSON, a second value after the first, a repeated
    // member and an image that is not a string. The repeated member matters because many JSON
    // readers quietly keep one of the two.
    for (const char* bad : {R"({"refresh_token":"r"})", R"({"account":{"id":"i","name":"n","email":"e"}})", "not json",
                            R"({"refresh_token":"r","account":{"id":"i","name":"n","email":"e"}} {})",
                            R"({"refresh_token":"r","refresh_token":"s","account":{"id":"i","name":"n","email":"e"}})",
                            R"({"refresh_token":"r","account":{"id":"i","name":"n","email":"e","image":5}})"})
        EXPECT_FALSE(stored_read(bad).ok()) << bad;

    // An absent and a null image both read as none and are written back as null, members in their order.
    for (const char* acc :
         {R"({"email":"e","name":"n","id":"i"})", R"({"image":null,"email":"e","name":"n","id":"i"})"}) {
        // Reading and writing back gives the same text for both inputs, although the members
        // arrive in another order and the image is missing in one of them.
        auto a = account_read(acc);
        ASSERT_TRUE(a.ok()) << acc;
        EXPECT_EQ(a->image, std::nullopt);
        EXPECT_EQ(stored_text(Stored{"r", *a}),
                  R"({"refresh_token":"r","account":{"id":"i","name":"n","email":"e","image":null}})");
    }

    // A null description counts as absent, while `error` itself is required, as the last check of
    // the pair shows.
    auto e = oauth_error_read(R"({"error_description":null,"error":"invalid_grant"})");
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->error_description, std::nullopt);
    EXPECT_FALSE(oauth_error_read(R"({"error_description":"x"})").ok());

    // Account and message are written as null and not left out, so the page always finds the same
    // three members.
    EXPECT_EQ(to_json(AuthStatus::signed_out()).dump(), R"({"signedIn":false,"account":null,"message":null})");
}

// ---- tokens and the base address --------------------------------------------------------------------------

TEST(AuthTokens, CacheMarginAndSaturatingExpiry) {
    // The cache takes the present time as an argument, so the margin can be tested to the second
    // without waiting.
    state::AuthState auth;
    const uint64_t now = 1'000'000;
    EXPECT_EQ(auth.token_cache_get(now), std::nullopt);
    auth.token_cache_set({"tok", now + 60});
    EXPECT_EQ(auth.token_cache_get(now), std::nullopt);  // exactly 60 s left: not used
    auth.token_cache_set({"tok", now + 61});
    EXPECT_EQ(auth.token_cache_get(now), "tok");
    auth.token_cache_clear();
    EXPECT_EQ(auth.token_cache_get(now), std::nullopt);

    // Expiry is now plus the lifetime, held at the largest 64-bit value. An overflow would wrap to
    // a moment long past and make a fresh token look expired.
    EXPECT_EQ(expires_at_of(now, 3600), now + 3600);
    EXPECT_EQ(expires_at_of(now, std::numeric_limits<uint64_t>::max()), std::numeric_limits<uint64_t>::max());
    // The exact edge: the sum is the maximum itself, so nothing needs capping yet.
    EXPECT_EQ(expires_at_of(now, std::numeric_limits<uint64_t>::max() - now), std::numeric_limits<uint64_t>::max());
}

TEST(AuthTokens, BaseAddress) {
    // Trailing slashes are cut however many there are, because request paths are appended with a
    // slash of their own.
    setenv("ZUV_PLATFORM_URL", "http://127.0.0.1:9/base///", 1);
    EXPECT_EQ(platform_base_url(), "http://127.0.0.1:9/base");
    // A variable that is set but empty is taken at its word and gives an empty address; only an
    // unset or unreadable one falls back to the built-in address.
    setenv("ZUV_PLATFORM_URL", "", 1);
    EXPECT_EQ(platform_base_url(), "");
    setenv("ZUV_PLATFORM_URL", "http://\xff/", 1);  // not valid UTF-8: the built-in address
    std::string built_in = platform_base_url();
    EXPECT_EQ(built_in.rfind("https://", 0), 0u) << built_in;
    unsetenv("ZUV_PLATFORM_URL");
    // The unreadable value above and the missing variable must lead to the same address.
    EXPECT_EQ(platform_base_url(), built_in);
    EXPECT_NE(built_in.back(), '/');
}

TEST(AuthTokens, RefreshLockServesInOrderAndCancelRemembersNothing) {
    state::AuthState auth;
    std::vector<int> order;
    run_coro([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // Held while the three coroutines below ask for the lock, so that they have to queue.
        state::AsyncLock::Guard first = co_await auth.refresh_lock.lock();
        EXPECT_TRUE(auth.refresh_lock.held());
        for (int i = 0; i < 3; ++i)
            asio::co_spawn(
                ex,
                [&, i]() -> asio::awaitable<void> {
                    state::AsyncLock::Guard g = co_await auth.refresh_lock.lock();
                    order.push_back(i);
                },
                asio::detached);
        // The pause lets all three run as far as the lock. That order is still empty afterwards
        // shows that they wait there.
        asio::steady_timer t(ex, std::chrono::milliseconds(50));
        co_await t.async_wait(asio::use_awaitable);
        EXPECT_TRUE(order.empty());
        // One release is enough: each waiter's guard gives the lock up at the end of its coroutine
        // and the next in line gets it.
        first.release();
        t.expires_after(std::chrono::milliseconds(50));
        co_await t.async_wait(asio::use_awaitable);

        // A signal with nobody waiting is not kept for a later waiter; a registered one gets it at once.
        auth.sign_in_cancel.notify_all();
        {
            // Constructing the Waiter is what registers it. A signal counts from that moment, even
            // before wait() is called.
            state::CancelSignal::Waiter w(auth.sign_in_cancel, ex);
            asio::steady_timer limit(ex, std::chrono::milliseconds(100));
            using namespace asio::experimental::awaitable_operators;
            // Index 1 means the timer finished first, so the signal given before this waiter
            // existed did not reach it.
            auto r = co_await (w.wait() || limit.async_wait(asio::use_awaitable));
            EXPECT_EQ(r.index(), 1u);
        }
        {
            state::CancelSignal::Waiter w(auth.sign_in_cancel, ex);
            auth.sign_in_cancel.notify_all();  // registered, not waiting yet: it still counts
            // There is no time limit beside this wait; if the signal were lost, the coroutine
            // would hang until run_coro gives up.
            co_await w.wait();
        }
    });
    // First come, first served: the order in which the lock was asked for is the order in which it
    // was given.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(auth.refresh_lock.held());
}

// ---- the saved session, tokens and requests against the stand-in and a real Secret Service ----------------

namespace {

class AuthPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        dir = zuv::testing::temp_folder("auth");
        // Outside the keyring session no server is started and `server` stays null, so a test must
        // not touch it before keyring_run has answered.
        if (!zuv::testing::in_keyring()) return;
        server = std::make_unique<PlatformStandIn>();
        ASSERT_GT(server->port(), 0);
        // The extra slash at the end is deliberate input; platform_base_url has to drop it before
        // paths are added.
        setenv("ZUV_PLATFORM_URL", (server->url() + "/").c_str(), 1);
    }
    // The variable belongs to the whole process, so it is removed to keep later tests from calling
    // a server that is gone.
    void TearDown() override {
        unsetenv("ZUV_PLATFORM_URL");
        zuv::testing::remove_tree(dir);
    }

    // A session the stand-in knows, saved as a sign-in would save it; the access token cached with `expires_in`.
    void sign_in_as_before(uint64_t expires_in = 3600) {
        json s = server->control("session");
        TokenResponse t;
        t.access_token = s["access_token"];
        t.refresh_token = s["refresh_token"];
        t.expires_in = expires_in;
        t.user = *account_read(s["user"].dump());
        ASSERT_TRUE(session_save(auth, t).ok());
    }
    // Sign-ins and refreshes share one path, so the grant type in the body tells them apart. The
    // search is for exact text and relies on the body being written without spaces.
    size_t refreshes() const {
        size_t n = 0;
        for (auto& r : server->requests_to("/api/desktop/token"))
            if (r["body"].get<std::string>().find("\"grant_type\":\"refresh_token\"") != std::string::npos) ++n;
        return n;
    }
    // Runs one request to its end from ordinary code. The optional stays empty if the coroutine
    // never finishes, and the caller then gets an error to compare instead of a crash.
    Result<json> request(const std::string& path, const json& body) {
        std::optional<Result<json>> out;
        run_coro([&]() -> asio::awaitable<void> { out.emplace(co_await platform_request(auth, path, body)); });
        return out ? std::move(*out) : Result<json>(AppError::message("did not finish"));
    }
    Result<std::string> token() {
        std::optional<Result<std::string>> out;
        run_coro([&]() -> asio::awaitable<void> { out.emplace(co_await access_token_get(auth)); });
        return out ? std::move(*out) : Result<std::string>(AppError::message("did not finish"));
    }

    fs::path dir;
    std::unique_ptr<PlatformStandIn> server;
    // New for each test, so no cached token carries over from one to the next.
    state::AuthState auth;
};

// A success turns into text starting with "ok: ", which can match none of the expected messages
// and shows the unexpected answer in the failure.
std::string err_of(const Result<json>& r) { return r.ok() ? "ok: " + r->dump() : r.error().display(); }

}  // namespace

TEST_F(AuthPlatform, SessionInTheKeyringAndTheCacheMargin) {
    if (!keyring_run(dir)) return;
    // A fresh keyring holds nothing. Having no session is an ordinary state and not an error, for
    // the loader as well as for the status.
    EXPECT_EQ(session_load(), std::nullopt);
    EXPECT_EQ(saved_account_id(), std::nullopt);
    EXPECT_EQ(to_json(auth_status_saved()).dump(), R"({"signedIn":false,"account":null,"message":null})");

    // 62 s left: the cached token is used, nothing is sent. (Expiry is kept in whole seconds and the clock may
    // tick between saving and asking, so one second above the margin could read as the margin itself.)
    sign_in_as_before(62);
    EXPECT_EQ(saved_account_id(), "user-1");
    EXPECT_EQ(
        to_json(auth_status_saved()).dump(),
        R"({"signedIn":true,"account":{"id":"user-1","name":"Ada Stand-in","email":"ada@example.test","image":null},"message":null})");
    ASSERT_TRUE(token().ok());
    // The token came from the cache; any contact with the token address would have been counted.
    EXPECT_EQ(refreshes(), 0u);

    // Exactly 60 s left: refreshed once, and the new (rotated) refresh token saved.
    std::string before = session_load()->refresh_token;
    sign_in_as_before(60);
    // Read again because the line above saved a new session with another refresh token.
    before = session_load()->refresh_token;
    auto t = token();
    ASSERT_TRUE(t.ok()) << t.error().display();
    EXPECT_EQ(refreshes(), 1u);
    // The old refresh token is spent once it has been exchanged. If the new one were not saved,
    // the next refresh would send the spent one.
    EXPECT_NE(session_load()->refresh_token, before);
    auto sent = server->requests_to("/api/desktop/token").back();
    // The request carries the token from before the rotation, in compact JSON with sorted members.
    EXPECT_EQ(sent["body"], R"({"client_id":"zuv","grant_type":"refresh_token","refresh_token":")" + before + "\"}");
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");
    EXPECT_EQ(sent["headers"]["user-agent"], "Zuv/0.1.0");

    // Through the bridge: auth_saved answers from the keyring alone.
    state::AppState state;
    zuv::testing::CommandHost host(state);
    EXPECT_EQ(
        host.reply("auth_saved"),
        R"({"signedIn":true,"account":{"id":"user-1","name":"Ada Stand-in","email":"ada@example.test","image":null},"message":null})");
    // Cancelling with no sign-in under way is harmless and answers null.
    EXPECT_EQ(host.reply("auth_cancel"), "null");
}

namespace {

// The items under Zuv's service and user, as `secret-tool` lists them: one schema name per item ("" for none).
std::vector<std::string> keyring_items() {
    // Both output streams are merged, so the parser below sees the item lines whichever of the two
    // secret-tool prints them on.
    std::string out =
        zuv::testing::capture("secret-tool search --all --unlock service com.talvor.zuv user talvor-session 2>&1");
    std::vector<std::string> items;
    std::istringstream in(out);
    // A line starting with "[" opens a new item whose schema is empty until a "schema = " line
    // fills it in. Two items of which one has no schema therefore give one name and one empty
    // string, so strays are counted too.
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) items.emplace_back();
        const std::string key = "schema = ";
        if (!items.empty() && line.starts_with(key)) items.back() = line.substr(key.size());
    }
    return items;
}

// An item under the same service and user that Zuv did not write: no schema name, or another one.
void plant(const std::string& secret, const std::string& schema = "") {
    std::string attrs = schema.empty() ? "" : " xdg:schema " + schema;
    // printf %s adds no line end, so the stored secret is exactly the given text. The secret is
    // quoted for the shell; the schema is not and has to be a plain word.
    std::string cmd = "printf %s " + zuv::testing::shell_quote(secret) + " | secret-tool store --label=Other" + attrs +
                      " service com.talvor.zuv user talvor-session";
    // A fatal assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace

TEST_F(AuthPlatform, SavedSessionIsZuvsOwnItemAndStraysAreCleared) {
    if (!keyring_run(dir)) return;
    // Complete and readable as a session, so if it were picked up by mistake the load would
    // succeed and the test would notice.
    const std::string stale = std::string(R"({"refresh_token":"rotated-away","account":)") + kAccount + "}";
    // An item of another schema under the same two attributes is never read as the session.
    plant(stale);
    plant(stale, "org.example.Other");
    // Two readable strays are in the keyring, yet the answer is no session: the lookup goes by
    // schema as well as by service and user.
    EXPECT_EQ(session_load(), std::nullopt);
    EXPECT_EQ(to_json(auth_status_saved()).dump(), R"({"signedIn":false,"account":null,"message":null})");

    // The save writes Zuv's one item and clears the strays.
    sign_in_as_before(0);
    EXPECT_EQ(keyring_items(), std::vector<std::string>{"com.talvor.zuv.Credential"});

    // Each refresh rotates the refresh token; each one must be read back, not an older item's.
    for (int i = 0; i < 3; ++i) {
        // Without this the second and third rounds would be answered from the cache and would
        // rotate nothing.
        auth.token_cache_clear();
        auto t = token();
        ASSERT_TRUE(t.ok()) << "refresh " << i << ": " << t.error().display();
    }
    // One for each round; saving the sign-in itself sends none.
    EXPECT_EQ(refreshes(), 3u);
    EXPECT_EQ(keyring_items(), std::vector<std::string>{"com.talvor.zuv.Credential"});

    // A stray planted while signed in does not shadow the session, and sign-out removes it with the session.
    plant(stale, "org.example.Other");
    // Checked first because the next line dereferences the result.
    ASSERT_TRUE(session_load());
    EXPECT_NE(session_load()->refresh_token, "rotated-away");
    session_delete();
    // Deleting clears what lies under the service and user, the planted item included, and not
    // only the item with Zuv's own schema.
    EXPECT_TRUE(keyring_items().empty());
    EXPECT_EQ(session_load(), std::nullopt);
}

TEST_F(AuthPlatform, ManyCallersShareOneRefresh) {
    if (!keyring_run(dir)) return;
    sign_in_as_before(0);  // the cached token is already past its margin
    std::vector<Result<std::string>> got;
    // The outer limit of 40 seconds is longer than the timer's 30, so a stuck caller shows up as a
    // missing entry in `got` and not as an abandoned run.
    run_coro(
        [&]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            std::atomic<int> left{8};
            // Used as an event and not as a clock: the last caller to finish cancels it, which
            // ends the wait early.
            asio::steady_timer done(ex, std::chrono::seconds(30));
            for (int i = 0; i < 8; ++i)
                asio::co_spawn(
                    ex,
                    [&]() -> asio::awaitable<void> {
                        got.push_back(co_await access_token_get(auth));
                        if (--left == 0) done.cancel();
                    },
                    asio::detached);
            // A cancelled timer reports an error. as_tuple returns it as a value, so the expected
            // cancel does not throw.
            co_await done.async_wait(asio::as_tuple(asio::use_awaitable));
        },
        std::chrono::seconds(40));
    ASSERT_EQ(got.size(), 8u);
    for (auto& g : got) ASSERT_TRUE(g.ok()) << g.error().display();
    // Those who waited for the lock must take the token the first one fetched and not start a
    // refresh of their own, which would spend the refresh token again.
    for (auto& g : got) EXPECT_EQ(*g, *got[0]);
    EXPECT_EQ(refreshes(), 1u);
}

TEST_F(AuthPlatform, RefusedRefreshEndsTheSessionUnreachableKeepsIt) {
    if (!keyring_run(dir)) return;
    // Unreachable: the session and the cache stay; the status is the saved one.
    sign_in_as_before(0);
    // A port on this machine where no server is expected, so the connection is refused at once
    // instead of timing out.
    setenv("ZUV_PLATFORM_URL", "http://127.0.0.1:1", 1);
    auto t = token();
    ASSERT_FALSE(t.ok());
    // rfind with position 0 tests for a prefix; the system's own words about the failure follow
    // and may vary.
    EXPECT_EQ(t.error().display().rfind("AI needs an internet connection. Couldn't reach the platform server: ", 0), 0u)
        << t.error().display();
    EXPECT_NE(session_load(), std::nullopt);
    std::optional<Result<AuthStatus>> st;
    run_coro([&]() -> asio::awaitable<void> { st.emplace(co_await auth_status(auth)); });
    ASSERT_TRUE(st && st->ok());
    // A failed connection says nothing about the session, so the user is still shown as signed in.
    EXPECT_TRUE((*st)->signed_in);
    EXPECT_NE(session_load(), std::nullopt);
    setenv("ZUV_PLATFORM_URL", server->url().c_str(), 1);

    // A server that answered says what it answered, never that it could not be reached; the session stays.
    struct Answered {
        // The answer to plant on the token route and the start of the message it must lead to.
        json inject;
        const char* says;
    } answered[] = {
        {{{"status", 503}, {"body", "down"}, {"content_type", "text/plain"}},
         "The platform server answered 503. Please try again in a moment."},
        {{{"status", 500}, {"body", {{"error", "server_error"}, {"error_description", "Down for maintenance"}}}},
         "The platform server answered 500: Down for maintenance"},
        {{{"status", 200}, {"body", "not json"}, {"content_type", "text/plain"}},
         "The platform server's answer couldn't be read: "},
    };
    // The session was saved with a lifetime of zero, so each token() here has to ask the server
    // and meets the planted answer.
    for (auto& a : answered) {
        json inject = a.inject;
        inject["route"] = "/api/desktop/token";
        server->control("inject", inject);
        t = token();
        ASSERT_FALSE(t.ok());
        EXPECT_EQ(t.error().display().rfind(a.says, 0), 0u) << t.error().display();
        // Only a refusal ends the session. A server fault or an unreadable answer must not cost
        // the user the saved sign-in.
        EXPECT_NE(session_load(), std::nullopt);
    }

    // Refused: deleted, cache cleared, the sign-in message; then no session at all.
    server->control("revoke_all");
    t = token();
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().display(), "Your session has ended. Sign in again.");
    EXPECT_EQ(session_load(), std::nullopt);
    // Counted before the next call, so that the unchanged number afterwards proves that without a
    // session nothing is sent.
    size_t sent = server->requests().size();
    t = token();
    EXPECT_EQ(t.error().display(), "Sign in to use AI features.");
    EXPECT_EQ(server->requests().size(), sent);

    // auth_status after a refusal answers the refusal text and the session is gone.
    sign_in_as_before();
    server->control("revoke_all");
    run_coro([&]() -> asio::awaitable<void> { st.emplace(co_await auth_status(auth)); });
    ASSERT_TRUE(st->ok());
    EXPECT_EQ(to_json(**st).dump(), R"({"signedIn":false,"account":null,"message":"Session expired"})");
    // The "Session expired" text belongs to that one answer. It is not stored, so the saved status
    // is simply signed out.
    EXPECT_EQ(to_json(auth_status_saved()).dump(), R"({"signedIn":false,"account":null,"message":null})");
}

TEST_F(AuthPlatform, SignOutRevokesAndDeletes) {
    if (!keyring_run(dir)) return;
    // Without a session: nothing sent.
    run_coro([&]() -> asio::awaitable<void> { co_await auth_sign_out(auth); });
    // With no refresh token there is nothing to revoke.
    EXPECT_TRUE(server->requests().empty());

    sign_in_as_before();
    // Read beforehand, since the sign-out removes it and the request body has to be compared with
    // it.
    std::string rt = session_load()->refresh_token;
    run_coro([&]() -> asio::awaitable<void> { co_await auth_sign_out(auth); });
    auto revokes = server->requests_to("/api/desktop/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes[0]["body"], R"({"refresh_token":")" + rt + "\"}");
    EXPECT_EQ(session_load(), std::nullopt);
    // The cached access token would have lasted another hour; left in place it would keep requests
    // working after the sign-out.
    EXPECT_EQ(auth.token_cache_get(unix_seconds_now()), std::nullopt);

    // With the platform unreachable the session still goes.
    sign_in_as_before();
    setenv("ZUV_PLATFORM_URL", "http://127.0.0.1:1", 1);
    run_coro([&]() -> asio::awaitable<void> { co_await auth_sign_out(auth); });
    // Signing out is complete on this machine even when the server cannot be told.
    EXPECT_EQ(session_load(), std::nullopt);
}

TEST_F(AuthPlatform, FourRequestsBodiesHeadersRetryAndStatusTable) {
    if (!keyring_run(dir)) return;
    // No session: the sign-in message, nothing sent.
    EXPECT_EQ(err_of(request("ai/chat", json::object())), "Sign in to use AI features.");
    EXPECT_TRUE(server->requests().empty());

    sign_in_as_before();
    // Taken from the first command and expected from the others, which shows that the four share
    // one cached token.
    std::string bearer;
    // Each command through the bridge: the body written compact with sorted keys, the Bearer header.
    state::AppState state;
    zuv::testing::CommandHost host(state);
    server->control("chat", {{"replies", json::array({{{"content", "hi"}, {"tool_calls", json::array()}}})}});
    server->control("tools", {{"web_search", {{"results", json::array({"r"})}}}});
    // Keys out of order at two levels, an array, a null and a letter beyond ASCII: what could come
    // out differently if the body were rewritten on its way.
    const json body = json::parse(R"({"z":1,"a":{"y":[1,{"b":2,"a":"é"}],"x":null}})");
    struct Case {
        const char* cmd;
        const char* path;
        json body;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"ai_chat", "/api/ai/chat", body, R"({"content":"hi","tool_calls":[]})"},
        {"ai_tool", "/api/ai/tools", {{"tool", "web_search"}, {"args", {{"q", "x"}}}}, R"({"results":["r"]})"},
        {"support_send", "/api/support", body, R"({"id":"ticket-1"})"},
        {"review_send", "/api/reviews", {{"rating", 5}, {"context", {{"seconds", 3}}}}, R"({"ok":true})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host.reply(c.cmd, {{"body", c.body}}), c.reply) << c.cmd;
        // Exactly one request for each path: a success is not repeated.
        auto sent = server->requests_to(c.path);
        ASSERT_EQ(sent.size(), 1u) << c.cmd;
        // dump() writes compact text with sorted keys, because the library's default object type
        // is an ordered map.
        EXPECT_EQ(sent[0]["body"], c.body.dump()) << c.cmd;
        EXPECT_EQ(sent[0]["query"], "client_id=zuv");
        if (bearer.empty()) bearer = sent[0]["headers"]["authorization"];
        EXPECT_EQ(sent[0]["headers"]["authorization"], bearer);
        EXPECT_EQ(bearer.rfind("Bearer at-", 0), 0u);
        EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
        EXPECT_EQ(sent[0]["headers"]["user-agent"], "Zuv/0.1.0");
    }
    // The same body written out literally: keys sorted inside the array's object too, array order
    // kept, the accented letter unescaped.
    EXPECT_EQ(server->requests_to("/api/ai/chat")[0]["body"], R"({"a":{"x":null,"y":[1,{"a":"é","b":2}]},"z":1})");
    EXPECT_EQ(host.reply("review_send"), "err: invalid args `body` for command `review_send`: missing required key");

    // A 401, then a refresh and the identical body once more; the second answer counts.
    server->control("expire_access");
    server->control("requests/clear");
    auto r = request("support", body);
    ASSERT_TRUE(r.ok()) << err_of(r);
    auto sent = server->requests();
    ASSERT_EQ(sent.size(), 3u) << sent.dump();
    EXPECT_EQ(sent[0]["path"], "/api/support");
    EXPECT_EQ(sent[1]["path"], "/api/desktop/token");
    EXPECT_EQ(sent[2]["path"], "/api/support");
    // The repeat sends the same body under a new token; the refresh between them is what changed
    // the authorization header.
    EXPECT_EQ(sent[0]["body"], sent[2]["body"]);
    EXPECT_NE(sent[0]["headers"]["authorization"], sent[2]["headers"]["authorization"]);

    // Two 401s: the second answer's description, no third attempt.
    server->control("requests/clear");
    // Planted twice, so that the repeat after the refresh is refused as well.
    server->control(
        "inject",
        {{"route", "/api/ai/chat"}, {"status", 401}, {"times", 2}, {"body", R"({"error_description":"Token gone"})"}});
    EXPECT_EQ(err_of(request("ai/chat", body)), "Token gone");
    // Exactly two: one refresh and one repeat are the limit, otherwise a platform that keeps
    // refusing would be asked without end.
    EXPECT_EQ(server->requests_to("/api/ai/chat").size(), 2u);

    struct Status {
        int status;
        std::string body;
        std::string message;
    };
    // Only 200 counts as success; 201 and 204 are reported as failures. A description is used if
    // the body is an object holding it as a string, whatever the status; a number, an array or
    // plain text gives the general sentence. A 200 must hold one JSON value, with nothing after it
    // and no repeated member.
    const std::vector<Status> table = {
        {201, "{}", "The platform server answered 201. Please try again in a moment."},
        {204, "", "The platform server answered 204. Please try again in a moment."},
        {201, R"({"error_description":"made, not answered"})", "made, not answered"},
        {500, R"({"error_description":"Model overloaded"})", "Model overloaded"},
        {500, R"({"error_description":5})", "The platform server answered 500. Please try again in a moment."},
        {500, "Internal trouble", "The platform server answered 500. Please try again in a moment."},
        {429, R"(["error_description"])", "The platform server answered 429. Please try again in a moment."},
        {200, "", "bad JSON: "},
        {200, R"({"a":1} x)", "bad JSON: "},
        {200, R"({"a":1,"a":2})", "bad JSON: "},
    };
    for (const auto& t : table) {
        server->control("inject", {{"route", "/api/ai/tools"}, {"status", t.status}, {"body", t.body}});
        std::string got = err_of(request("ai/tools", {{"tool", "web_search"}}));
        // Compares only as much as the expected text has, because the "bad JSON" messages go on
        // with details of the fault.
        EXPECT_EQ(got.substr(0, t.message.size()), t.message) << t.status << " " << t.body;
    }

    // A slow answer still arrives; the refusal shown to the user is capped.
    server->control("inject", {{"route", "/api/ai/tools"}, {"delay_ms", 300}});
    EXPECT_TRUE(request("ai/tools", {{"tool", "web_search"}}).ok());
    server->control("inject", {{"route", "/api/ai/tools"},
                               {"status", 400},
                               {"body", json{{"error_description", std::string(5000, 'x')}}.dump()}});
    // The server sent 5000 characters. A limit on the whole text keeps a long answer from filling
    // the window.
    EXPECT_LE(err_of(request("ai/tools", {{"tool", "web_search"}})).size(), 404u);
}

// ---- browser sign-in --------------------------------------------------------------------------------------

TEST(AuthSignIn, CallbackParse) {
    struct Case {
        std::string line;
        std::optional<CallbackAnswer> want;
    };
    using A = CallbackAnswer;
    // The line must begin with exactly "GET /callback?". Names are decoded before they are
    // compared, so "code%3Dx" is a name of its own and not code. In values "+" is a space, broken
    // escapes such as %zz stay as written, a byte that is not UTF-8 becomes the replacement
    // character, and of two equal names the last one wins.
    const std::vector<Case> cases = {
        {"GET /callback?code=c1&state=s1 HTTP/1.1", A{"c1", "s1", std::nullopt}},
        {"GET /callback? HTTP/1.1", A{}},
        {"GET /callback?", A{}},
        {"GET /callback HTTP/1.1", std::nullopt},
        {"GET /favicon.ico HTTP/1.1", std::nullopt},
        {"POST /callback?code=x HTTP/1.1", std::nullopt},
        {"get /callback?code=x HTTP/1.1", std::nullopt},
        {"GET  /callback?code=x", std::nullopt},
        {"", std::nullopt},
        {"GET /callback?code=a%2Bb+c&state=%zz&error=%4", A{"a+b c", "%zz", "%4"}},
        {"GET /callback?Code=x&code%3Dx=y&=z&state", A{std::nullopt, "", std::nullopt}},
        {"GET /callback?state=one&state=two&error=access_denied", A{std::nullopt, "two", "access_denied"}},
        {"GET /callback?code=%C3%A9%FF", A{"\xC3\xA9\xEF\xBF\xBD", std::nullopt, std::nullopt}},
        {"GET /callback?code=x&sta", A{"x", std::nullopt, std::nullopt}},  // a read cut short
    };
    for (const auto& c : cases) EXPECT_EQ(callback_parse(c.line), c.want) << c.line;

    EXPECT_EQ(percent_encode("http://127.0.0.1:51234/callback"), "http%3A%2F%2F127.0.0.1%3A51234%2Fcallback");
    EXPECT_EQ(percent_encode(""), "");
    // Letters, digits and the four marks - . _ ~ pass unchanged; a space becomes %20, not "+", and
    // the accented letter is encoded as its two UTF-8 bytes.
    EXPECT_EQ(percent_encode("a-._~ é"), "a-._~%20%C3%A9");
    // The well-known verifier and challenge pair of the PKCE standard.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Six bits to a character without padding: 32 bytes are 256 bits, which take 43 characters,
    // and 16 bytes are 128 bits, which take 22.
    EXPECT_EQ(random_token(32).size(), 43u);
    EXPECT_EQ(random_token(16).size(), 22u);
    EXPECT_NE(random_token(16), random_token(16));
}

TEST(AuthSignIn, ListenerAnswersByteForByte) {
    EXPECT_EQ(not_found_response(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The lines come to 24, 19 and 19 bytes with their line ends, and the blank line adds 2, which
    // makes 64.
    EXPECT_EQ(not_found_response().size(), 64u);
    EXPECT_EQ(page_signed_in().size(), 601u);
    EXPECT_EQ(page_cancelled().size(), 347u);
    EXPECT_EQ(page_cancelled(),
              "<!doctype html><meta charset=utf-8><title>Zuv</title><body style=\"margin:0;height:100vh;display:grid;"
              "place-items:center;background:#0b0b0c;color:#f4f4f5;font:15px system-ui,sans-serif\"><div "
              "style=\"text-align:center\"><h1 style=\"font-size:20px;margin:0 0 8px\">Sign-in cancelled</h1><p "
              "style=\"color:#9b9ba3;margin:0\">You can close this tab.</p></div>");
    // The link and the script at the end of the page lead to the same address: the script tries it
    // by itself after 400 ms, and the link is there for a browser that does not follow.
    EXPECT_NE(page_signed_in().find("<a href=\"zuv://signed-in\" style=\"display:inline-block;"), std::string::npos);
    EXPECT_TRUE(page_signed_in().ends_with(
        "Open Zuv</a></div><script>setTimeout(function(){location.href='zuv://signed-in'},400)</script>"));
    // Content-Length is the size of the body in bytes, 3 for "<p>". A wrong number would leave the
    // browser waiting or cut the page short.
    EXPECT_EQ(callback_response("<p>"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 3\r\nCache-Control: "
              "no-store\r\nConnection: close\r\n\r\n<p>");
    // "Signed in to Zuv" only for an answer the sign-in will take.
    EXPECT_EQ(callback_page_for({"c", "s", std::nullopt}, "s"), page_signed_in());
    // Each of these differs from the accepted answer in one point: another state, an error beside
    // a good code, no code, no state.
    EXPECT_EQ(callback_page_for({"c", "t", std::nullopt}, "s"), page_cancelled());
    EXPECT_EQ(callback_page_for({"c", "s", "access_denied"}, "s"), page_cancelled());
    EXPECT_EQ(callback_page_for({std::nullopt, "s", std::nullopt}, "s"), page_cancelled());
    EXPECT_EQ(callback_page_for({"c", std::nullopt, std::nullopt}, "s"), page_cancelled());
}

namespace {

int port_of(const std::string& authorize_url) {
    auto at = authorize_url.find("127.0.0.1%3A");
    return at == std::string::npos ? 0 : std::atoi(authorize_url.c_str() + at + 12);
}

// Returns an open socket that the caller has to close, or -1 when the connection fails, in which
// case the socket is already closed.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the bytes and reads until the listener closes.
std::string exchange_raw(int port, const std::string& bytes) {
    int fd = connect_to(port);
    // The text stands in for an answer, so a failed connection appears as a readable mismatch in
    // the caller's comparison.
    if (fd < 0) return "no connection";
    (void)!write(fd, bytes.data(), bytes.size());
    // Reads until the other side closes or an error occurs. The listener's "Connection: close" is
    // what ends this; a connection kept open would block here.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
    close(fd);
    return out;
}

// Plays the browser: what it does with the authorize address, on its own thread.
struct Browser {
    std::string url;
    std::string page;      // the final page it showed
    std::string notfound;  // the answer to a request that is not a callback
    // Runs apart from the sign-in, because the page load blocks until the sign-in's listener
    // answers it.
    std::thread thread;
    // Destroying a std::thread that is still joinable ends the program, so it is joined even if a
    // test stops early.
    ~Browser() {
        if (thread.joinable()) thread.join();
    }
};

class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<PlatformStandIn>();
        ASSERT_GT(server->port(), 0);
        setenv("ZUV_PLATFORM_URL", server->url().c_str(), 1);
        // Minimised at the start, so that a test can see the sign-in bring it forward.
        window = std::make_shared<shell::VirtualWindow>("main");
        app.add_window(window);
        (void)window->minimize();
    }
    void TearDown() override { unsetenv("ZUV_PLATFORM_URL"); }

    // Runs a sign-in whose browser does `play` with the authorize address (on a thread of its own).
    Result<AuthStatus> run(std::function<void(Browser&)> play, SignInOptions options = {}) {
        // A test that supplies its own open_browser keeps it, and `play` is then not used.
        if (!options.open_browser)
            options.open_browser = [&, play](const std::string& url) -> asio::awaitable<Status> {
                // Set before the thread starts, because `play` reads the address there.
                browser.url = url;
                browser.thread = std::thread([&, play] { play(browser); });
                co_return Status{};
            };
        std::optional<Result<AuthStatus>> out;
        // The outer limit, so that a sign-in that never ends fails the test instead of hanging it.
        run_coro([&]() -> asio::awaitable<void> { out.emplace(co_await auth_sign_in(app, auth, options)); },
                 std::chrono::seconds(30));
        // Joined before returning, so the caller can read the page without a race and the next run
        // can assign a new thread.
        if (browser.thread.joinable()) browser.thread.join();
        return out ? std::move(*out) : Result<AuthStatus>(AppError::message("did not finish"));
    }
    // Visits the address and keeps the body of the last page, which in these tests is the one the
    // sign-in's own listener serves.
    static void follow(Browser& b) { b.page = fetch(b.url, nullptr, true).body; }

    std::unique_ptr<PlatformStandIn> server;
    shell::App app;
    std::shared_ptr<shell::VirtualWindow> window;
    state::AuthState auth;
    // Declared last and so destroyed first: its thread is joined while the server and the account
    // state it may use still exist.
    Browser browser;
};

// The same helper for sign-in results; a success reads "ok".
std::string err_of(const Result<AuthStatus>& r) { return r.ok() ? "ok" : r.error().display(); }

}  // namespace

TEST_F(SignIn, RefusedAnswersShowTheCancelledPageAndSaveNothing) {
    struct Case {
        const char* mode;
        std::string message;
    };
    // Three ways an answer can be unusable. The page in the browser is the same for each, while
    // the message in the application tells them apart.
    for (const Case& c : {Case{"deny", "Sign-in was cancelled in the browser."},
                          Case{"wrong-state", "That sign-in answer wasn't for this request. Try again."},
                          Case{"no-code", "Sign-in didn't finish. Try again."}}) {
        server->control("config", {{"authorize", c.mode}});
        auto r = run(follow);
        EXPECT_EQ(err_of(r), c.message) << c.mode;
        EXPECT_EQ(browser.page, page_cancelled()) << c.mode;
        EXPECT_FALSE(window->minimized()) << "the window comes forward for every answer";
        (void)window->minimize();
    }
    // All three were turned away before the exchange, so no code was sent to the token address.
    EXPECT_TRUE(server->requests_to("/api/desktop/token").empty());

    // The authorize address: its parameters in order, the redirect percent-encoded.
    const std::string& url = browser.url;
    // The address is the one from the last round; each attempt builds its own.
    int port = port_of(url);
    EXPECT_GT(port, 0);
    const std::string head = server->url() + "/desktop/authorize?client_id=zuv&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                             std::to_string(port) + "%2Fcallback&code_challenge=";
    EXPECT_EQ(url.substr(0, head.size()), head);
    auto method = url.find("&code_challenge_method=S256&state=");
    ASSERT_NE(method, std::string::npos);
    // The challenge lies between the head and the method. Its 43 characters are a 32-byte SHA-256
    // value without padding.
    EXPECT_EQ(method - head.size(), 43u);
    // 34 is the length of "&code_challenge_method=S256&state=". What remains up to the end is the
    // state alone, 22 characters for 16 random bytes.
    EXPECT_EQ(url.size() - method - 34, 22u);
}

TEST_F(SignIn, NotACallbackIdleConnectionsCancelAndTimeLimit) {
    // A favicon request and other lines get the exact 404 and the wait goes on; an idle connection (a
    // browser's speculative one) does not hold up the answer; then a bare callback ends it.
    auto t0 = std::chrono::steady_clock::now();
    auto r = run([](Browser& b) {
        int port = port_of(b.url);
        // Connected first and silent throughout. A listener that served one connection at a time
        // would be stuck on it.
        int idle = connect_to(port);
        b.notfound = exchange_raw(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(exchange_raw(port, "POST /callback?code=x HTTP/1.1\r\n\r\n"), not_found_response());
        EXPECT_EQ(exchange_raw(port, "GET /callback HTTP/1.1\r\n\r\n"), not_found_response());
        // With the question mark it counts as a callback even though it carries nothing. It ends
        // the wait, and the missing state makes it an answer to some other request.
        b.page = exchange_raw(port, "GET /callback? HTTP/1.1\r\n\r\n");
        close(idle);
    });
    EXPECT_EQ(err_of(r), "That sign-in answer wasn't for this request. Try again.");
    EXPECT_EQ(browser.notfound, not_found_response());
    // exchange_raw keeps the headers as well, so the comparison is with the full response and not
    // just the page.
    EXPECT_EQ(browser.page, callback_response(page_cancelled()));
    // Far below the limit that run() sets; waiting for the idle connection to go away would show
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

    // Cancelled during the wait.
    r = run([this](Browser&) {
        // Repeated: a signal given before the wait has begun would not count (a loaded machine may be slow).
        for (int i = 0; i < 20; ++i) {
            // Twenty signals over about two seconds. Those sent after the sign-in has ended find
            // nobody waiting and are not kept, and run() joins this thread before the next attempt
            // starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auth.sign_in_cancel.notify_all();
        }
    });
    EXPECT_EQ(err_of(r), "Cancelled");

    // A cancel before the wait (while the browser opens) does not touch this attempt.
    SignInOptions early;
    // Signals while the browser is being opened, then goes on as a normal visit. Were that signal
    // kept, the message would be "Cancelled" and not the browser's refusal.
    early.open_browser = [&](const std::string& url) -> asio::awaitable<Status> {
        auth.sign_in_cancel.notify_all();
        browser.url = url;
        browser.thread = std::thread([&] { follow(browser); });
        co_return Status{};
    };
    server->control("config", {{"authorize", "deny"}});
    // The first argument is empty because the options bring their own open_browser.
    r = run({}, early);
    EXPECT_EQ(err_of(r), "Sign-in was cancelled in the browser.");

    // The time limit, made short; it counts from the browser's opening.
    SignInOptions quick;
    quick.limit = std::chrono::milliseconds(300);
    quick.open_browser = [](const std::string&) -> asio::awaitable<Status> {
        // Opening takes longer than the whole limit of 300 ms, and nobody visits the address, so
        // no answer can arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        co_return Status{};
    };
    r = run({}, quick);
    EXPECT_EQ(err_of(r), "Sign-in timed out. Try again.");

    // No browser.
    SignInOptions none;
    none.open_browser = [](const std::string&) -> asio::awaitable<Status> {
        // The opener's failure is passed on as it is, behind a fixed beginning, and the sign-in
        // ends without waiting for a callback.
        co_return AppError::message("xdg-open ended with exit code 3");
    };
    EXPECT_EQ(err_of(run({}, none)), "Couldn't open your browser: xdg-open ended with exit code 3");
}

TEST_F(SignIn, ApprovedSignInExchangesTheCodeAndSavesTheSession) {
    fs::path dir = zuv::testing::temp_folder("auth-signin");
    // The fixture starts without a keyring, so this test makes its own folder and has to remove it
    // on the early return as well.
    if (!keyring_run(dir)) {
        zuv::testing::remove_tree(dir);
        return;
    }
    // Fixes the device name that the request will carry; the body check below expects it to be
    // empty.
    setenv("COMPUTERNAME", "", 1);
    auto r = run([](Browser& b) {
        // An idle connection first, as browsers open them, then the real visit.
        int idle = connect_to(port_of(b.url));
        // The idle connection stays open for the whole visit and must not delay it.
        follow(b);
        close(idle);
    });
    unsetenv("COMPUTERNAME");
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(
        to_json(*r).dump(),
        R"({"signedIn":true,"account":{"id":"user-1","name":"Ada Stand-in","email":"ada@example.test","image":null},"message":null})");
    EXPECT_EQ(browser.page, page_signed_in());
    EXPECT_FALSE(window->minimized());

    auto sent = server->requests_to("/api/desktop/token");
    // A code can be exchanged once, so there must be a single request.
    ASSERT_EQ(sent.size(), 1u);
    std::string body = sent[0]["body"];
    // The redirect in the exchange has to repeat the one from the authorize address, including the
    // port chosen for this attempt.
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port_of(browser.url)) + "/callback";
    // The code differs from run to run, so the text before it and the text after it are checked
    // separately.
    EXPECT_EQ(body.rfind(R"({"client_id":"zuv","code":")", 0), 0u) << body;
    EXPECT_NE(body.find(R"(","device_name":"","grant_type":"authorization_code","redirect_uri":")" + redirect + "\"}"),
              std::string::npos)
        << body;
    // Read from the keyring, so the session was really saved and not only returned.
    EXPECT_EQ(saved_account_id(), "user-1");
    // The access token is kept too, so the first request after the sign-in needs no refresh.
    EXPECT_TRUE(auth.token_cache_get(unix_seconds_now()).has_value());
    zuv::testing::remove_tree(dir);
}

// ---- auth_saved never holds the bridge ---------------------------------------------------------------------

namespace {

// The frames a page receives, in arrival order.
struct Frames : command::Peer {
    // Guards `texts`, so a frame may be sent from one thread while the test reads from another.
    std::mutex mu;
    std::vector<std::string> texts;
    bool send_text(std::string t) override {
        std::lock_guard lk(mu);
        texts.push_back(std::move(t));
        return true;
    }
    // Only the header is recorded; the bytes are dropped.
    bool send_binary(std::string header, const command::Bytes&) override { return send_text(std::move(header)); }
    bool is_open() const override { return true; }
    // Returns a copy made under the lock, so the caller can look through it while more frames
    // arrive.
    std::vector<std::string> got() {
        std::lock_guard lk(mu);
        return texts;
    }
};

}  // namespace

// A session bus that accepts the connection and never answers: the keyring lookup waits for its whole limit.
// Meanwhile the bridge's one thread goes on answering other calls, and auth_saved then answers signed out.
TEST(AuthSaved, AKeyringThatNeverAnswersHoldsNoOtherCall) {
    fs::path dir = zuv::testing::temp_folder("auth-silent-bus");
    const fs::path bus = dir / "bus";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path is a small fixed array and snprintf cuts what does not fit, so the temporary
    // folder's path has to stay short.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", bus.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing ever calls accept. The kernel still completes the connection from the backlog, so
    // the client is connected and then waits for a reply that does not come.
    ASSERT_EQ(::listen(listener, 16), 0);
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied now, because the text getenv points to may no longer be valid after setenv.
    const std::string kept = before ? before : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
    {
        // The block ends before the bus address is put back, so these objects live only while the
        // silent bus is in force.
        state::AppState state;
        shell::App app;
        state::MotionJobs jobs;
        system::SystemMonitor monitor;
        state::AuthState auth;
        auto page = std::make_shared<Frames>();
        // Run by this test's thread alone, so a call that blocked in it would hold up the others.
        asio::io_context bridge;
        app::Dispatcher dispatcher(bridge.get_executor(), command::Ctx{app, state, jobs, monitor, auth});
        auto call = [&](int64_t id, const char* cmd, json args) {
            dispatcher.invoke_handler(std::make_shared<command::Call>(page, id, cmd, std::move(args), command::Bytes{},
                                                                      std::map<std::string, std::string>{}));
        };
        // The slow call goes first. If it were handled in place, the other two could not answer
        // before it.
        asio::post(bridge, [&] {
            call(1, "auth_saved", json::object());
            call(2, "set_parallel_jobs", json{{"count", 2}});
            call(3, "settings_load", json::object());
        });
        // Runs the bridge in steps of 50 ms until n frames have arrived, for at most 200 steps,
        // about 10 seconds.
        auto until = [&](size_t n) {
            for (int i = 0; i < 200 && page->got().size() < n; ++i) bridge.run_for(std::chrono::milliseconds(50));
        };
        until(2);
        // The other calls have answered while the lookup still waits on the silent bus.
        std::vector<std::string> first = page->got();
        // Exactly two: the settings calls have answered and auth_saved has not.
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(json::parse(first[0])["id"], 2);
        EXPECT_EQ(json::parse(first[1])["id"], 3);
        until(3);
        ASSERT_EQ(page->got().size(), 3u);
        // A keyring that cannot be read gives an ordinary signed-out answer, so the page does not
        // have to handle an error.
        EXPECT_EQ(page->got()[2], R"({"id":1,"ok":{"signedIn":false,"account":null,"message":null}})");
        command::blocking_calls_settle(std::chrono::seconds(5));
    }
    // A variable that was not set before is removed again; setting it to an empty text would not
    // be the same for later tests.
    if (before)
        setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::close(listener);
    zuv::testing::remove_tree(dir);
}
