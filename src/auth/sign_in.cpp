/*
 * Signs the user in through the browser with an authorization code and PKCE. auth_sign_in makes a
 * verifier and a state, listens on a loopback port, opens the platform's page and waits for
 * sign_in_callback_server, a cancel or the time limit. The code from the callback is then
 * exchanged by token_request and the session stored by session_save. The listener must be bound
 * before the address is built, because the redirect carries its port, and the state must be
 * checked before the code is used.
 */
#include "auth/sign_in.hpp"

#include <array>
#include <cstdlib>
#include <memory>
#include <variant>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "auth/session.hpp"
#include "command/co.hpp"
#include "command/runtime.hpp"
#include "lib/text.hpp"
#include "process/process.hpp"
#include "process/tools.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;

namespace zuv::auth {

namespace {

// The most that is read from one connection; only the request line in it is parsed, so cut-off
// headers do no harm.
constexpr size_t kReadBuffer = 8192;
constexpr std::chrono::seconds kOpenerWait{3};
// Delivers the error code as a value instead of throwing it, so a failed or cancelled operation
// can be examined after the || waits below.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

const char* const kBodyStyle =
    "margin:0;height:100vh;display:grid;place-items:center;background:#0b0b0c;color:#f4f4f5;font:15px "
    "system-ui,sans-serif";

// heading and p_style are inserted without escaping, so pass only fixed texts, as the two callers
// do.
std::string page(const char* heading, const char* p_style, bool with_link) {
    std::string s = "<!doctype html><meta charset=utf-8><title>Zuv</title>";
    s += std::string("<body style=\"") + kBodyStyle + "\">";
    s += "<div style=\"text-align:center\">";
    s += std::string("<h1 style=\"font-size:20px;margin:0 0 8px\">") + heading + "</h1>";
    s += std::string("<p style=\"") + p_style + "\">You can close this tab.</p>";
    if (with_link)
        s += "<a href=\"zuv://signed-in\" style=\"display:inline-block;padding:9px 18px;border-radius:8px;"
             "background:#f4f4f5;color:#0b0b0c;text-decoration:none;font-weight:600\">Open Zuv</a>";
    s += "</div>";
    // The script tries to open the app after 400 ms; the link above serves when the browser blocks
    // that or asks first.
    if (with_link) s += "<script>setTimeout(function(){location.href='zuv://signed-in'},400)</script>";
    return s;
}

// Returns 0 to 15, or -1 for anything that isn't a hex digit, which query_decode uses as its test.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a form-style query value: "a%2Bb+c" becomes "a+b c". A '%' without two hex digits after
// it, as in "5%" or "%zz", is kept as it stands.
std::string query_decode(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
            out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
            // Skips the two digits; the loop's own step passes the '%'.
            i += 2;
        } else {
            out += v[i];
        }
    }
    // Checked only after decoding, because one character may arrive as several escapes: "%C3%A9"
    // is two bytes but one letter.
    return utf8_lossy(out);
}

// Gathers the differences of all bytes rather than stopping at the first, so the time taken
// doesn't tell how many leading characters matched. Only a difference in length returns early.
bool same_bytes(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Starts xdg-open with the address as its one argument (no shell) and gives it a moment: a quick non-zero
// exit means no browser could be opened. A still running opener is kept until the attempt ends.
struct XdgOpener {
    // Held through a shared_ptr so that the const call operator can fill it and copies of the
    // opener share one child process.
    std::shared_ptr<std::optional<process::ChildProcess>> child =
        std::make_shared<std::optional<process::ChildProcess>>();

    asio::awaitable<Status> operator()(const std::string& url) const {
        auto program = process::tool_path("xdg-open");
        if (!program) co_return AppError::message("xdg-open is not installed");
        process::Command cmd;
        cmd.program = *program;
        cmd.arg(url);
        auto ex = co_await asio::this_coro::executor;
        auto started = process::ChildProcess::start(ex, cmd);
        if (!started.ok()) co_return started.error();
        // Stored before the wait, so a process that is still running isn't destroyed when this
        // coroutine returns.
        child->emplace(std::move(started).value());
        asio::steady_timer moment(ex, kOpenerWait);
        // Index 0 means the process ended before the timer. An exit with code 3 after one second
        // is an error, while an opener still running after three seconds counts as success.
        auto r = co_await ((*child)->wait() || moment.async_wait(tuple_awaitable));
        if (r.index() == 0) {
            auto& status = std::get<0>(r);
            if (!status.ok()) co_return status.error();
            if (!status->success()) co_return AppError::message("xdg-open ended with " + status->describe());
        }
        co_return Status{};
    }
};

}  // namespace

// Base64 in the URL alphabet without '=' padding, so the result can stand in a query unescaped.
// Three bytes give four characters, a remaining byte two and two remaining bytes three: "M"
// becomes "TQ" and "Hi" becomes "SGk".
std::string base64url(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size so that inputs shorter than three bytes, the empty one too, skip the
    // loop without an unsigned subtraction wrapping.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (bytes.size() - i == 1) {
        uint32_t n = uint8_t(bytes[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

// n counts random bytes, not characters: 32 bytes give 43 characters, the shortest verifier PKCE
// accepts, and 16 give 22. n must fit in an int for RAND_bytes.
std::string random_token(size_t n) {
    std::string bytes(n, '\0');
    // Throws rather than returning, since the buffer still holds zeros or unusable bytes when the
    // random source fails.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("the system's random source failed");
    return base64url(bytes);
}

// Hashes the verifier's text as it is later sent in code_verifier, not the random bytes behind it;
// otherwise the server's own hash wouldn't match. The 32-byte digest becomes 43 characters.
std::string pkce_challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
    unsigned int len = 0;
    EVP_Digest(verifier.data(), verifier.size(), d.data(), &len, EVP_sha256(), nullptr);
    return base64url(std::string_view(reinterpret_cast<const char*>(d.data()), len));
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a signed char above 127 would be negative and c >> 4 would index
    // outside the hex table. ':' becomes "%3A".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Takes the request line alone. "GET /callback?code=ab&state=x HTTP/1.1" gives code "ab" and state
// "x"; another method or path gives none. An empty query is still a callback, with no member set.
std::optional<CallbackAnswer> callback_parse(std::string_view line) {
    if (line.substr(0, 4) != "GET ") return std::nullopt;
    std::string_view target = line.substr(4);
    target = target.substr(0, target.find(' '));
    constexpr std::string_view prefix = "/callback?";
    if (target.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view query = target.substr(prefix.size());
    CallbackAnswer a;
    while (true) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        // A key without '=' counts as present with an empty value, which differs from a key that
        // is absent.
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        // Keys are compared undecoded and unknown ones ignored; when a key repeats, the last value
        // wins.
        if (key == "code")
            a.code = query_decode(value);
        else if (key == "state")
            a.state = query_decode(value);
        else if (key == "error")
            a.error = query_decode(value);
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return a;
}

std::string not_found_response() { return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"; }

std::string page_signed_in() { return page("Signed in to Zuv", "color:#9b9ba3;margin:0 0 20px", true); }
std::string page_cancelled() { return page("Sign-in cancelled", "color:#9b9ba3;margin:0", false); }

// Content-Length counts bytes, which is what body.size() gives.
std::string callback_response(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// Picks the page by the same tests auth_sign_in applies to the answer, so change both together. It
// judges the callback alone, before the code is exchanged. The pages are built once and live until
// the program ends, so the returned reference stays valid.
const std::string& callback_page_for(const CallbackAnswer& a, const std::string& expected_state) {
    static const std::string signed_in = page_signed_in(), cancelled = page_cancelled();
    bool taken = a.state && same_bytes(*a.state, expected_state) && !a.error && a.code;
    return taken ? signed_in : cancelled;
}

// Serves connections one at a time on a listener that is already listening, until one request has
// the shape of a callback. That one ends the loop even with a wrong state or an error; the caller
// decides what it is worth.
asio::awaitable<Result<CallbackAnswer>> sign_in_callback_server(tcp::acceptor& listener,
                                                                const std::string& expected_state,
                                                                std::chrono::milliseconds read_deadline) {
    auto ex = co_await asio::this_coro::executor;
    while (true) {
        auto [accept_ec, sock] = co_await listener.async_accept(tuple_awaitable);
        if (accept_ec) {
            // These two only say that no connection is ready yet; any other accept error ends the
            // sign-in.
            if (accept_ec == asio::error::would_block || accept_ec == asio::error::try_again) continue;
            co_return AppError::io(accept_ec);
        }
        // One read; a connection that sends nothing in time (a browser's speculative connection) counts as
        // an empty request, so it never holds up the one that carries the answer.
        std::string buf(kReadBuffer, '\0');
        asio::steady_timer deadline(ex, read_deadline);
        // Whichever finishes first cancels the other. After a timeout or a read error n stays 0,
        // the line is empty and the connection gets the 404.
        auto r =
            co_await (sock.async_read_some(asio::buffer(buf), tuple_awaitable) || deadline.async_wait(tuple_awaitable));
        size_t n = 0;
        if (r.index() == 0) {
            auto [ec, got] = std::get<0>(r);
            if (!ec) n = got;
        }
        std::string text = utf8_lossy(std::string_view(buf.data(), n));
        std::string line = text.substr(0, text.find('\n'));
        // A '\r' is dropped only as part of a line ending, so a read cut off before the '\n' keeps
        // its bytes.
        if (!line.empty() && line.back() == '\r' && text.find('\n') != std::string::npos) line.pop_back();
        auto answer = callback_parse(line);
        boost::system::error_code ignored;
        // Browsers also ask for things such as an icon; those get a 404 and the wait goes on.
        if (!answer) {
            std::string reply = not_found_response();
            co_await asio::async_write(sock, asio::buffer(reply), tuple_awaitable);
            sock.close(ignored);
            continue;
        }
        std::string reply = callback_response(callback_page_for(*answer, expected_state));
        co_await asio::async_write(sock, asio::buffer(reply), tuple_awaitable);
        // Ends the sending side first, so the browser sees a complete response before the socket
        // goes away.
        sock.shutdown(tcp::socket::shutdown_send, ignored);
        sock.close(ignored);
        // One answer is enough, so no later connection is accepted.
        listener.close(ignored);
        co_return std::move(*answer);
    }
}

// The first variable that is set and valid UTF-8 wins, even when empty; a malformed COMPUTERNAME
// falls through to HOSTNAME.
std::optional<std::string> device_name() {
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* v = std::getenv(name);
        if (v && utf8_lossy(v) == v) return std::string(v);
    }
    return std::nullopt;
}

// Runs one attempt from start to finish. app and auth are references used across every suspension,
// so both must outlive it; options is a copy, which lets the default opener be filled in.
asio::awaitable<Result<AuthStatus>> auth_sign_in(command::Host& app, state::AuthState& auth, SignInOptions options) {
    if (!options.open_browser) options.open_browser = XdgOpener{};
    // 1. The attempt's secrets: never logged, never kept after the attempt.
    const std::string verifier = random_token(32);
    const std::string state = random_token(16);

    // 2. The listener on the loopback address, a port of the system's choosing.
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor listener(ex);
    boost::system::error_code ec;
    // Port 0 asks the system for a free port; local_endpoint below tells which one it gave.
    tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
    listener.open(at.protocol(), ec);
    // Each step runs only if the one before it succeeded, so ec keeps the first error for the
    // single check at the end.
    if (!ec) listener.bind(at, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    tcp::endpoint bound;
    if (!ec) bound = listener.local_endpoint(ec);
    if (ec) co_return AppError::io(ec);

    // 3. The addresses.
    const std::string redirect = "http://127.0.0.1:" + std::to_string(bound.port()) + "/callback";
    // Only the redirect needs encoding: its ':' and '/' become "%3A" and "%2F", while the
    // challenge and the state are base64url already.
    const std::string url = platform_base_url() + "/desktop/authorize?client_id=" + kClientId +
                            "&redirect_uri=" + percent_encode(redirect) +
                            "&code_challenge=" + pkce_challenge(verifier) +
                            "&code_challenge_method=S256&state=" + state;

    // 4. The browser.
    Status opened = co_await options.open_browser(url);
    // The listener closes as this returns, so a failed opener leaves no port open.
    if (!opened.ok()) co_return AppError::message("Couldn't open your browser: " + opened.error().display());

    // 5. The wait: the callback, the cancel signal (from now on only) and the time limit, whichever is first.
    std::optional<Result<CallbackAnswer>> got;
    bool cancelled = false;
    {
        state::CancelSignal::Waiter cancel(auth.sign_in_cancel, ex);
        asio::steady_timer limit(ex, options.limit);
        // The index follows the order of the operands: 0 for the callback, 1 for the cancel, 2 for
        // the limit. The two that lose are cancelled.
        auto r = co_await (sign_in_callback_server(listener, state, options.read_deadline) || cancel.wait() ||
                           limit.async_wait(tuple_awaitable));
        // The callback server closes the listener only after an answer; this covers the cancel and
        // the time limit, and closing twice is harmless.
        listener.close(ec);
        if (r.index() == 0) got.emplace(std::move(std::get<0>(r)));
        cancelled = r.index() == 1;
    }
    if (cancelled) co_return AppError::cancelled();
    // got is empty only when neither the callback nor the cancel came first, which leaves the time
    // limit.
    if (!got) co_return AppError::message("Sign-in timed out. Try again.");
    if (!got->ok()) co_return std::move(*got).error();
    const CallbackAnswer answer = std::move(*got).value();

    // 6. The window comes forward whatever the answer says.
    app.on_main([&app] { command::main_window_raise(app); });

    // 7. The answer.
    if (!answer.state || !same_bytes(*answer.state, state))
        co_return AppError::message("That sign-in answer wasn't for this request. Try again.");
    // Looked at only after the state matched, so an error from some other request isn't reported
    // as the user's cancellation.
    if (answer.error) co_return AppError::message("Sign-in was cancelled in the browser.");
    if (!answer.code) co_return AppError::message("Sign-in didn't finish. Try again.");

    // 8-12. The exchange and the save, under the refresh lock.
    json body = json::object();
    body["client_id"] = kClientId;
    body["code"] = *answer.code;
    // The platform hashes this and compares it with the code_challenge sent earlier, which ties
    // the code to this attempt.
    body["code_verifier"] = verifier;
    auto device = device_name();
    body["device_name"] = device ? json(*device) : json(nullptr);
    body["grant_type"] = "authorization_code";
    // Must be the same string the authorize address carried, port included, so it is reused rather
    // than built again.
    body["redirect_uri"] = redirect;
    // Taken only now, so other callers can still refresh tokens while the user is busy in the
    // browser.
    state::AsyncLock::Guard held = co_await auth.refresh_lock.lock();
    Result<AuthStatus> out = co_await command::run_blocking([&]() -> Result<AuthStatus> {
        TokenResult r = token_request(body);
        switch (r.kind) {
            case TokenResult::Kind::Issued: {
                ZUV_ASSIGN(Stored saved, session_save(auth, r.issued));
                spdlog::info("signed in");
                return AuthStatus::of(saved);
            }
            // Unlike a refused refresh, a refused code deletes nothing: a session saved earlier
            // stays as it was.
            case TokenResult::Kind::Rejected: return AppError::message(r.text);
            case TokenResult::Kind::Failed: break;
        }
        // With answered set the text is already a whole sentence; otherwise it is the client's
        // bare error and needs the lead-in.
        if (r.answered) return AppError::message(r.text);
        return AppError::message("Couldn't reach the platform server: " + r.text);
    });
    co_return out;
}

}  // namespace zuv::auth
