/*
 * Runs one HTTP request on a libcurl easy handle and turns the result into an Outcome. `run` sets
 * the options, drives the exchange, then clears the options that point at its own locals.
 * Meanwhile libcurl calls back into on_header and on_body, which pass each piece to the request's
 * handlers and turn a refusal into a short count that aborts the exchange. A pinned request is
 * guarded twice: a connect-to entry steers libcurl to the address, and open_pinned compares the
 * binary address before a socket is made. With a cancellation handler the easy handle is driven
 * through a multi handle, so control returns between steps.
 */
#include "http/transfer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace zuv::http {

namespace {

constexpr int kPollMs = 100;  // the longest a cancellation waits to be seen

// Transfers may be constructed on several threads at once: call_once makes the later ones wait
// until libcurl's process-wide set-up has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The one address a pinned request may open a socket to, in binary.
struct PinnedAddress {
    // AF_UNSPEC matches neither branch of open_pinned, so an address that was never read lets no
    // socket open.
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {0};
    uint16_t port = 0;
};

// IPv4 is tried first, then IPv6: "::1" fails the first parse and fills all 16 bytes in the
// second. A host name or a bracketed address fails both and gives false.
bool pinned_address_read(const Pin& pin, PinnedAddress& out) {
    out.port = pin.address_port;
    if (::inet_pton(AF_INET, pin.address.c_str(), out.bytes) == 1) {
        out.family = AF_INET;
        return true;
    }
    if (::inet_pton(AF_INET6, pin.address.c_str(), out.bytes) == 1) {
        out.family = AF_INET6;
        return true;
    }
    return false;
}

// libcurl asks here for each socket it wants. Binary forms are compared, so two spellings of one
// IPv6 address count as equal; any other family, address or port gets CURL_SOCKET_BAD and no
// connection.
curl_socket_t open_pinned(void* user, curlsocktype, curl_sockaddr* a) {
    const PinnedAddress& pin = *static_cast<const PinnedAddress*>(user);
    bool same = false;
    // The length is checked before the cast, so the fields read below lie within what libcurl
    // supplied.
    if (a->family == AF_INET && pin.family == AF_INET && a->addrlen >= sizeof(sockaddr_in)) {
        auto* sa = reinterpret_cast<const sockaddr_in*>(&a->addr);
        same = std::memcmp(&sa->sin_addr, pin.bytes, 4) == 0 && ntohs(sa->sin_port) == pin.port;
    } else if (a->family == AF_INET6 && pin.family == AF_INET6 && a->addrlen >= sizeof(sockaddr_in6)) {
        auto* sa = reinterpret_cast<const sockaddr_in6*>(&a->addr);
        same = std::memcmp(&sa->sin6_addr, pin.bytes, 16) == 0 && ntohs(sa->sin6_port) == pin.port;
    }
    if (!same) return CURL_SOCKET_BAD;
    // Close-on-exec keeps the socket out of programs this process starts.
    return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

struct Callbacks {
    const Request* request;
    CURL* easy;
};

// libcurl passes one whole line per call, without a terminating zero. A return other than `len`
// makes it stop with a write error, which `run` reports as not ok.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    const auto& cb = *static_cast<const Callbacks*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    // The line that ends a head is "\r\n" or a bare "\n": at most two bytes, starting with one of
    // them. A real header such as "A:b\r\n" is longer and goes to on_header.
    const bool head_end = len == 0 || (len <= 2 && (data[0] == '\r' || data[0] == '\n'));
    if (!head_end) {
        if (cb.request->on_header) cb.request->on_header(line);
        return len;
    }
    if (!cb.request->on_head_end) return len;
    long status = 0;
    curl_easy_getinfo(cb.easy, CURLINFO_RESPONSE_CODE, &status);
    return cb.request->on_head_end(status) ? len : 0;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    const auto& cb = *static_cast<const Callbacks*>(user);
    const size_t len = size * n;
    if (!cb.request->on_body) return len;
    return cb.request->on_body(std::string_view(data, len)) ? len : 0;
}

// The exchange, looking at the cancellation between the client's steps.
CURLcode perform_cancellable(CURL* easy, const std::function<bool()>& cancelled, Outcome& out) {
    // Cleaned up on every return, but the easy handle must be detached before that, as is done
    // after the loop.
    std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi) {
        out.made = false;
        return CURLE_FAILED_INIT;
    }
    curl_multi_add_handle(multi.get(), easy);
    CURLcode result = CURLE_OK;
    for (;;) {
        // Asked before the first step too, so a request already cancelled sends nothing. The
        // result stays CURLE_OK here: the caller must look at `out.cancelled`, not at the code
        // alone.
        if (cancelled()) {
            out.cancelled = true;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // With a single handle attached, none running means the exchange has ended; its own result
        // comes in the DONE message, since curl_multi_perform reports just the multi handle's
        // state.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            break;
        }
        // Returns early when a socket has activity, so the wait does not slow a busy transfer.
        curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

}  // namespace

Transfer::Transfer() {
    global_init();
    easy_ = curl_easy_init();
}

Transfer::~Transfer() {
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

long Transfer::status() const {
    long status = 0;
    if (easy_) curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::optional<uint64_t> Transfer::length() const {
    // libcurl leaves -1 for an unknown length, which becomes nullopt; a stated length of 0 stays
    // 0.
    curl_off_t length = -1;
    if (easy_) curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) return std::nullopt;
    return static_cast<uint64_t>(length);
}

Outcome Transfer::run(const Request& r) {
    Outcome out;
    CURL* c = static_cast<CURL*>(easy_);
    if (!c) {
        out.made = false;
        out.error = kClientNotMade;
        return out;
    }

    PinnedAddress pinned;
    // libcurl does not copy this list, so it must live until the exchange is over.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> connect_to(nullptr, curl_slist_free_all);
    if (r.pin) {
        if (!pinned_address_read(*r.pin, pinned)) {
            out.error = "the address to connect to cannot be read";
            return out;
        }
        // IPv6 needs brackets to keep its colons apart from the port's: host "h", port 443,
        // address "::1" and address port 8443 give "h:443:[::1]:8443". The URL's host still serves
        // for the Host header and the certificate check.
        const std::string to = pinned.family == AF_INET6 ? "[" + r.pin->address + "]" : r.pin->address;
        const std::string entry =
            r.pin->host + ":" + std::to_string(r.pin->port) + ":" + to + ":" + std::to_string(r.pin->address_port);
        connect_to.reset(curl_slist_append(nullptr, entry.c_str()));
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
        // The entry above matches just the pinned host and port. A redirect elsewhere would be
        // resolved normally, and this callback then refuses its socket.
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_pinned);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &pinned);
    }

    curl_slist* list = nullptr;
    for (const auto& h : r.headers) list = curl_slist_append(list, h.c_str());
    if (r.post) list = curl_slist_append(list, "Expect:");  // no interim answer before the body
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, curl_slist_free_all);

    Callbacks callbacks{&r, c};
    // Starts empty, so its first byte later tells whether libcurl wrote a detailed message.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, r.protocols);
    if (r.max_redirects > 0) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, r.max_redirects);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, r.redirect_protocols);
    } else {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (r.direct) {
        // A proxy would resolve the name itself, past the client's checks: straight to the address.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(c, CURLOPT_USERAGENT, r.user_agent);
    // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, r.fail_on_error ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, r.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.low_speed_time.count()));
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (r.post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.post->data());
        // The body is a view with no terminating zero, so its size must be given. libcurl does not
        // copy it either: the caller's bytes must stay valid during `run`.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.post->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &callbacks);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &callbacks);

    CURLcode rc = r.cancelled ? perform_cancellable(c, r.cancelled, out) : curl_easy_perform(c);
    // The handle outlives this call (its status and length are still read): nothing it keeps may point
    // into this frame.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, nullptr);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, nullptr);

    out.status = status();
    if (!out.made) {
        out.error = kClientNotMade;
        return out;
    }
    // A handler that returned false leaves a write error in `rc`, so it ends as not ok, without
    // `cancelled` set.
    out.ok = !out.cancelled && rc == CURLE_OK;
    out.http_error = rc == CURLE_HTTP_RETURNED_ERROR;
    if (!out.ok && !out.cancelled) out.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return out;
}

// The chunk is taken whole or not at all: with a cap of 10 and 8 bytes held, 2 more fit exactly,
// while 3 are refused and the 8 stay.
bool append_capped(std::string& into, std::string_view chunk, size_t cap) {
    if (into.size() + chunk.size() > cap) return false;
    into.append(chunk);
    return true;
}

// A write may take part of the data: 10 bytes with 4 accepted leaves 6 for the next round. After a
// failure, what was already written stays in `fd`.
int write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno ? errno : EIO;
        // No progress and no errno: treated as an I/O error, as retrying could loop forever.
        if (w == 0) return EIO;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

}  // namespace zuv::http
