/*
 * Fetches a picture over HTTP or HTTPS into the project's "downloads" folder and answers its path,
 * or answers the file already there for the same address. The address passes a text test of its
 * host first; then, on each hop, the host is resolved, the resulting addresses are tested, and one
 * GET is pinned to the address that passed. Redirects go round the same loop, so a later hop gets
 * the same checks as the first, and all hops share one deadline. What a request learned travels in
 * a Hop, which is judged only after the loop; the body is held in memory and reaches the disk once
 * its leading bytes show a known picture format.
 */
#include "net/download.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "http/transfer.hpp"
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

// Blocks while the system looks the name up. The stream hint keeps an address from being listed
// once per socket type, and success always carries at least one address, which checked_address
// relies on when it takes the first.
Result<std::vector<ip::address>> system_resolve(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0)
        return AppError::message(std::string("Could not resolve host: ") + host + " (" + ::gai_strerror(rc) + ")");
    std::vector<ip::address> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            auto* sa = reinterpret_cast<sockaddr_in*>(a->ai_addr);
            out.push_back(ip::address_v4(ntohl(sa->sin_addr.s_addr)));
        } else if (a->ai_family == AF_INET6) {
            auto* sa = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
            ip::address_v6::bytes_type b;
            // IPv6 bytes stay in network order on both sides, so they are copied without
            // conversion.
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
    bool head = false;  // the final answer's head has arrived
    bool too_big = false;
    bool ended = false;    // the exchange ran to its end
    // Empty both when the header is absent and when its value is blank; the redirect loop treats
    // the two alike.
    std::string location;  // the final answer's Location header, as sent
    std::string error;     // the client's one-line description of a failure
    std::string body;
};

// The Location header's value, when `line` is that header.
std::optional<std::string_view> location_of(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "location") return std::nullopt;
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

// One GET, connecting only to `reach` for the address's host and port.
Result<Hop> request(const WebAddress& at, const std::pair<std::string, uint16_t>& reach, long remaining_ms) {
    // An IPv6 address arrives in brackets and the pin takes it bare: "[::1]" has 5 characters, so
    // the 3 from index 1 are kept.
    const std::string bare = reach.first.size() > 1 && reach.first.front() == '['
                                 ? reach.first.substr(1, reach.first.size() - 2)
                                 : reach.first;
    Hop hop;
    http::Transfer t;
    http::Request r;
    r.url = at.text;
    // The URL keeps the host name while the connection is tied to the address already checked, so
    // a second lookup with a different answer can't redirect it.
    r.pin = http::Pin{at.host, at.port, bare, reach.second};
    r.direct = true;
    r.user_agent = kUserAgent;
    r.timeout = std::chrono::milliseconds(std::max(1L, remaining_ms));
    r.on_header = [&](std::string_view line) {
        if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after an informational one)
            // A Location sent with an informational answer must not be taken for the final
            // answer's.
            hop.location.clear();
            return;
        }
        if (auto v = location_of(line)) hop.location = std::string(*v);
    };
    // An informational code leaves `hop` untouched, so `head` and `status` describe the final
    // answer only.
    r.on_head_end = [&](long code) {  // the final head unless informational
        if (code >= 200) {
            hop.head = true;
            hop.status = code;
        }
        return true;
    };
    r.on_body = [&](std::string_view chunk) {
        // Should body bytes come before a final head was reported, the status is read from the
        // transfer, as the test below needs it.
        if (!hop.head) {
            hop.head = true;
            hop.status = t.status();
        }
        // Only the body of a successful answer is kept; another answer's body is not read.
        if (hop.status < 200 || hop.status > 299) return false;
        if (!http::append_capped(hop.body, chunk, kBodyLimit)) {
            // Recorded separately because stopping here also ends the exchange early, and the
            // caller must tell an oversized picture from a broken transfer.
            hop.too_big = true;
            return false;
        }
        return true;
    };
    http::Outcome o = t.run(r);
    if (!o.made) return AppError::message(http::kClientNotMade);
    hop.ended = o.ok;
    // An answer with no body: its head has arrived when the transfer ended well.
    if (!hop.head && o.ok && o.status != 0) {
        hop.head = true;
        hop.status = o.status;
    }
    hop.error = std::move(o.error);
    return hop;
}

// Other 3xx codes, such as 304, are not followed and end as a failed status.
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
    // One non-public address refuses the whole name, even if the first one is public.
    for (const auto& a : *all)
        if (is_non_public_address(a)) return AppError::message(kNotPublic);
    return all->front();
}

// Needs no lookup, so it runs before the name is resolved; it also stops a redirect to a scheme
// other than http or https.
bool allowed(const WebAddress& w) {
    return (w.scheme == "http" || w.scheme == "https") && !w.host.empty() && !is_non_public_host(w.host);
}

}  // namespace

// Built once on first use and kept for the life of the program. Its reach step hands the checked
// address and port back unchanged, with IPv6 in brackets that `request` strips.
const Network& system_network() {
    static const Network n{system_resolve, [](const ip::address& a, uint16_t port) {
                               return std::pair<std::string, uint16_t>(address_text(a), port);
                           }};
    return n;
}

// A 64-bit FNV-1a hash of the address's bytes, with multiplication wrapping at 64 bits. It must
// stay the same between runs, since the name is how an earlier download is found again.
std::string download_name(std::string_view url) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : url) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    // Sixteen hex digits, zero-padded, and the terminating null.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// Judges by the leading bytes alone, not by the address or a header; the rest of the picture is
// not examined.
std::optional<std::string> picture_extension(std::string_view body) {
    // Plain char may be signed, in which case 0xff would read as -1 and never equal the expected
    // byte.
    auto b = [&body](size_t i) { return static_cast<uint8_t>(body[i]); };
    auto starts = [&](std::initializer_list<uint8_t> head) {
        if (body.size() < head.size()) return false;
        size_t i = 0;
        for (uint8_t h : head)
            if (b(i++) != h) return false;
        return true;
    };
    if (body.size() < 3) return std::nullopt;
    if (starts({0xff, 0xd8, 0xff})) return "jpg";
    if (body.size() == 3) return std::nullopt;
    if (starts({0x89, 'P', 'N', 'G'})) return "png";
    // RIFF holds other formats too, so the tag at bytes 8 to 11 decides. The size test comes first
    // to keep that read in range, and asks for at least one byte past the 12-byte header.
    if (body.size() > 12 && starts({'R', 'I', 'F', 'F'}) && body.substr(8, 4) == "WEBP") return "webp";
    if (starts({'G', 'I', 'F', '8'})) return "gif";
    return std::nullopt;
}

// 404 gives "404 Not Found"; a code outside the table, such as 299, gives "299 <unknown status
// code>".
std::string status_text(long code) {
    static const std::pair<long, const char*> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (auto& [c, p] : phrases)
        if (c == code) return std::to_string(code) + " " + p;
    return std::to_string(code) + " <unknown status code>";
}

Result<fs::path> download_image(state::AppState& state, const std::string& url, const Network& network) {
    auto first = web_address_parse(url);
    if (!first) return AppError::message(kNotAWebAddress);
    if (!allowed(*first)) return AppError::message(kNotPublic);
    ZUV_ASSIGN(fs::path root, state.project_root());
    fs::path dir = root / "downloads";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return AppError::io(ec);
    // Hashes the address as given, not its parsed form, so two spellings of one address are stored
    // separately. Redirects don't change the name.
    const std::string stem = download_name(url);

    // The extension depends on the bytes received, so each possible one is tried. A hit answers
    // without any network use, and an empty file doesn't count.
    for (const char* ext : {"jpg", "png", "webp", "gif"}) {
        fs::path cached = dir / (stem + "." + ext);
        std::error_code e;
        // On failure file_size returns the largest value, which passes "> 0"; the last test of `e`
        // is what rejects it.
        if (fs::is_regular_file(cached, e) && !e && fs::file_size(cached, e) > 0 && !e) return cached;
    }

    // One limit for all hops together, on a clock that changes to the system time don't move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeLimitMs);
    WebAddress at = *first;
    Hop hop;
    for (int redirects = 0;;) {
        ZUV_ASSIGN(ip::address checked, checked_address(at, network));
        // Measured after the lookup, so the time that took is charged to the request.
        long remaining = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (remaining <= 0) return AppError::message(std::string(kCouldNotDownload) + "Timeout was reached");
        ZUV_ASSIGN(hop, request(at, network.reach(checked, at.port), remaining));
        if (!hop.head) return AppError::message(std::string(kCouldNotDownload) + hop.error);
        // A redirect without a Location leaves the loop too and is reported below by its status,
        // for example "302 Found".
        if (!is_redirect(hop.status) || hop.location.empty()) break;
        // Counts before comparing: exactly kMaxRedirects redirects are followed and the next one
        // fails.
        if (++redirects > kMaxRedirects)
            return AppError::message(std::string(kCouldNotDownload) + "too many redirects (more than " +
                                     std::to_string(kMaxRedirects) + ")");
        // The Location is read against the address that answered, then parsed and checked like the first.
        auto base = boost::urls::parse_uri(at.text);
        auto ref = boost::urls::parse_uri_reference(hop.location);
        boost::urls::url next;
        // Resolves relative forms: from the path /x/y.png, "../z.png" leads to /z.png.
        if (!base || !ref || !boost::urls::resolve(*base, *ref, next))
            return AppError::message(std::string(kCouldNotDownload) + "the redirect's address cannot be read");
        auto parsed = web_address_parse(next.buffer());
        if (!parsed) return AppError::message(std::string(kCouldNotDownload) + "the redirect's address cannot be read");
        if (!allowed(*parsed)) return AppError::message(kNotPublic);
        // The next round checks and requests this address, and reads a further relative Location
        // against it.
        at = std::move(*parsed);
    }

    // The status comes first because `request` cuts off the body of an unsuccessful answer, which
    // could otherwise be reported as a failed body. For the same reason `too_big` is tested before
    // `ended`.
    if (hop.status < 200 || hop.status > 299)
        return AppError::message(std::string(kAnswered) + status_text(hop.status));
    if (hop.too_big) return AppError::message(kTooBig);
    if (!hop.ended) return AppError::message(kBodyFailed);
    auto ext = picture_extension(hop.body);
    if (!ext) return AppError::message(kNotAPicture);

    // Each download writes its own temporary file: two downloads of one address never share one.
    fs::path final_path = dir / (stem + "." + *ext);
    // The final name appears only by the rename, after the whole body was written, so the lookup
    // of earlier downloads doesn't find a half-written picture under it.
    fs::path temp = unique_part_path(final_path);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(hop.body.data(), static_cast<std::streamsize>(hop.body.size()));
        out.flush();
        if (!out) {
            // Taken before the close and the removal, which may change errno; EIO stands in when
            // no cause was set.
            int e = errno ? errno : EIO;
            out.close();
            fs::remove(temp, ec);
            return AppError::io(std::error_code(e, std::system_category()));
        }
    }
    fs::rename(temp, final_path, ec);
    if (ec) {
        // A separate code, so that the removal doesn't overwrite the rename's error, which is the
        // one answered.
        std::error_code ignored;
        fs::remove(temp, ignored);
        return AppError::io(ec);
    }
    return final_path;
}

}  // namespace zuv::net
