#include "net/download.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <curl/curl.h>

#include "net/address.hpp"
#include "state/state.hpp"

// The vendor's web site, named in the user agent.
#ifndef ZUV_VENDOR_SITE
#define ZUV_VENDOR_SITE "https://zuv.invalid"
#endif

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;

namespace zuv::net {

namespace {

constexpr const char* kUserAgent = "Zuv/0.1.0 (" ZUV_VENDOR_SITE ")";

Result<std::vector<ip::address>> system_resolve(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) return AppError::message(std::string("Could not resolve host: ") + host + " (" + ::gai_strerror(rc) + ")");
    std::vector<ip::address> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            auto* sa = reinterpret_cast<sockaddr_in*>(a->ai_addr);
            out.push_back(ip::address_v4(ntohl(sa->sin_addr.s_addr)));
        } else if (a->ai_family == AF_INET6) {
            auto* sa = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
            ip::address_v6::bytes_type b;
            std::memcpy(b.data(), &sa->sin6_addr, 16);
            out.push_back(ip::address_v6(b));
        }
    }
    ::freeaddrinfo(res);
    if (out.empty()) return AppError::message("Could not resolve host: " + host);
    return out;
}

std::string address_text(const ip::address& a) { return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string(); }

// How one request ended.
struct Hop {
    long status = 0;
    bool head = false;          // the final answer's head has arrived
    bool too_big = false;
    std::string location;       // the final answer's Location header, as sent
    CURLcode rc = CURLE_OK;
    std::string error;          // the client's one-line description of a failure
    std::vector<uint8_t> body;
};

struct BodySink {
    Hop* hop;
    CURL* curl;
};

// The one address a request may connect to. Whatever the client made of the address text, a socket to
// anywhere else is never opened.
struct Pin {
    ip::address address;
    uint16_t port;
};

curl_socket_t open_pinned(void* user, curlsocktype, curl_sockaddr* a) {
    const Pin& pin = *static_cast<const Pin*>(user);
    bool same = false;
    if (a->family == AF_INET && pin.address.is_v4() && a->addrlen >= sizeof(sockaddr_in)) {
        auto* sa = reinterpret_cast<const sockaddr_in*>(&a->addr);
        same = ntohl(sa->sin_addr.s_addr) == pin.address.to_v4().to_uint() && ntohs(sa->sin_port) == pin.port;
    } else if (a->family == AF_INET6 && pin.address.is_v6() && a->addrlen >= sizeof(sockaddr_in6)) {
        auto* sa = reinterpret_cast<const sockaddr_in6*>(&a->addr);
        auto want = pin.address.to_v6().to_bytes();
        same = std::memcmp(&sa->sin6_addr, want.data(), 16) == 0 && ntohs(sa->sin6_port) == pin.port;
    }
    if (!same) return CURL_SOCKET_BAD;
    return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    Hop* hop = sink->hop;
    std::string_view line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after an informational one)
        hop->location.clear();
        return size * n;
    }
    if (line == "\r\n" || line == "\n") {  // the end of a head: the final one unless informational
        long code = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            hop->head = true;
            hop->status = code;
        }
        return size * n;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "location") {
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
                v.remove_suffix(1);
            hop->location = std::string(v);
        }
    }
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    Hop& hop = *sink->hop;
    if (!hop.head) {
        hop.head = true;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &hop.status);
    }
    // Only the body of a successful answer is kept; another answer's body is not read.
    if (hop.status < 200 || hop.status > 299) return 0;
    hop.body.insert(hop.body.end(), data, data + size * n);
    if (hop.body.size() > kBodyLimit) {
        hop.too_big = true;
        return 0;
    }
    return size * n;
}

// One GET, connecting only to `reach` for the address's host and port.
Result<Hop> request(const WebAddress& at, const std::pair<std::string, uint16_t>& reach, long remaining_ms) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* c = curl_easy_init();
    if (!c) return AppError::message("the HTTP client could not be made");
    Hop hop;
    BodySink sink{&hop, c};
    char errbuf[CURL_ERROR_SIZE] = {0};
    boost::system::error_code bad;
    std::string bare = reach.first.size() > 1 && reach.first.front() == '['
                           ? reach.first.substr(1, reach.first.size() - 2)
                           : reach.first;
    Pin pin{ip::make_address(bare, bad), reach.second};
    if (bad) return AppError::message(std::string(kCouldNotDownload) + "the address to connect to cannot be read");
    std::string entry = at.host + ":" + std::to_string(at.port) + ":" +
                        (pin.address.is_v6() ? "[" + bare + "]" : bare) + ":" + std::to_string(reach.second);
    curl_slist* connect_to = curl_slist_append(nullptr, entry.c_str());
    curl_easy_setopt(c, CURLOPT_URL, at.text.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_pinned);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &pin);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy would resolve the name itself, past the check: the request goes straight to the address.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max(1L, remaining_ms));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    hop.rc = curl_easy_perform(c);
    if (!hop.head) {
        long code = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        // An answer with no body: its head has arrived when the transfer ended well.
        if (hop.rc == CURLE_OK && code != 0) {
            hop.head = true;
            hop.status = code;
        }
    }
    hop.error = errbuf[0] ? errbuf : curl_easy_strerror(hop.rc);
    curl_slist_free_all(connect_to);
    curl_easy_cleanup(c);
    return hop;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address the request goes to: a literal one as it stands, a name by every address it resolves to,
// each public, the first of them taken.
Result<ip::address> checked_address(const WebAddress& at, const Network& network) {
    if (at.literal) {
        if (is_non_public_address(*at.literal)) return AppError::message(kNotPublic);
        return *at.literal;
    }
    auto all = network.resolve(at.host, at.port);
    if (!all.ok()) return AppError::message(std::string(kCouldNotDownload) + all.error().detail());
    for (const auto& a : *all)
        if (is_non_public_address(a)) return AppError::message(kNotPublic);
    return all->front();
}

bool allowed(const WebAddress& w) {
    return (w.scheme == "http" || w.scheme == "https") && !w.host.empty() && !is_non_public_host(w.host);
}


}  // namespace

const Network& system_network() {
    static const Network n{system_resolve, [](const ip::address& a, uint16_t port) {
                               return std::pair<std::string, uint16_t>(address_text(a), port);
                           }};
    return n;
}

std::string download_name(std::string_view url) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : url) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

std::optional<std::string> picture_extension(const std::vector<uint8_t>& b) {
    auto starts = [&](std::initializer_list<uint8_t> head) {
        if (b.size() < head.size()) return false;
        size_t i = 0;
        for (uint8_t h : head)
            if (b[i++] != h) return false;
        return true;
    };
    if (b.size() < 3) return std::nullopt;
    if (starts({0xff, 0xd8, 0xff})) return "jpg";
    if (b.size() == 3) return std::nullopt;
    if (starts({0x89, 'P', 'N', 'G'})) return "png";
    if (b.size() > 12 && starts({'R', 'I', 'F', 'F'}) && b[8] == 'W' && b[9] == 'E' && b[10] == 'B' && b[11] == 'P')
        return "webp";
    if (starts({'G', 'I', 'F', '8'})) return "gif";
    return std::nullopt;
}

std::string status_text(long code) {
    static const std::pair<long, const char*> phrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {421, "Misdirected Request"},
        {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (auto& [c, p] : phrases)
        if (c == code) return std::to_string(code) + " " + p;
    return std::to_string(code) + " <unknown status code>";
}

Result<fs::path> download_image(AppState& state, const std::string& url, const Network& network) {
    auto first = web_address_parse(url);
    if (!first) return AppError::message(kNotAWebAddress);
    if (!allowed(*first)) return AppError::message(kNotPublic);
    ZUV_ASSIGN(fs::path root, state.project_root());
    fs::path dir = root / "downloads";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return AppError::io(ec);
    const std::string stem = download_name(url);

    for (const char* ext : {"jpg", "png", "webp", "gif"}) {
        fs::path cached = dir / (stem + "." + ext);
        std::error_code e;
        if (fs::is_regular_file(cached, e) && !e && fs::file_size(cached, e) > 0 && !e) return cached;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeLimitMs);
    WebAddress at = *first;
    Hop hop;
    for (int redirects = 0;;) {
        ZUV_ASSIGN(ip::address checked, checked_address(at, network));
        long remaining = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (remaining <= 0) return AppError::message(std::string(kCouldNotDownload) + "Timeout was reached");
        ZUV_ASSIGN(hop, request(at, network.reach(checked, at.port), remaining));
        if (!hop.head) return AppError::message(std::string(kCouldNotDownload) + hop.error);
        if (!is_redirect(hop.status) || hop.location.empty()) break;
        if (++redirects > kMaxRedirects)
            return AppError::message(std::string(kCouldNotDownload) + "too many redirects (more than " +
                                     std::to_string(kMaxRedirects) + ")");
        // The Location is read against the address that answered, then parsed and checked like the first.
        auto base = boost::urls::parse_uri(at.text);
        auto ref = boost::urls::parse_uri_reference(hop.location);
        boost::urls::url next;
        if (!base || !ref || !boost::urls::resolve(*base, *ref, next))
            return AppError::message(std::string(kCouldNotDownload) + "the redirect's address cannot be read");
        auto parsed = web_address_parse(next.buffer());
        if (!parsed) return AppError::message(std::string(kCouldNotDownload) + "the redirect's address cannot be read");
        if (!allowed(*parsed)) return AppError::message(kNotPublic);
        at = std::move(*parsed);
    }

    if (hop.status < 200 || hop.status > 299) return AppError::message(std::string(kAnswered) + status_text(hop.status));
    if (hop.too_big) return AppError::message(kTooBig);
    if (hop.rc != CURLE_OK) return AppError::message(kBodyFailed);
    auto ext = picture_extension(hop.body);
    if (!ext) return AppError::message(kNotAPicture);

    // Each download writes its own temporary file: two downloads of one address never share one.
    fs::path final_path = dir / (stem + "." + *ext);
    fs::path temp = unique_part_path(final_path);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(hop.body.data()), static_cast<std::streamsize>(hop.body.size()));
        out.flush();
        if (!out) {
            int e = errno ? errno : EIO;
            out.close();
            fs::remove(temp, ec);
            return AppError::io(std::error_code(e, std::system_category()));
        }
    }
    fs::rename(temp, final_path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return AppError::io(ec);
    }
    return final_path;
}

}  // namespace zuv::net
