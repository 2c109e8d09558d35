#include "net/address.hpp"

#include <array>
#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace ip = boost::asio::ip;
namespace urls = boost::urls;

namespace zuv::net {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool in_v4(uint32_t a, uint32_t net, int bits) {
    uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    return (a & mask) == (net & mask);
}

// Only the ranges the text test has always named.
bool text_v4_non_public(uint32_t a) {
    return in_v4(a, 0x00000000, 8) || in_v4(a, 0x0a000000, 8) || in_v4(a, 0x7f000000, 8) || in_v4(a, 0xa9fe0000, 16) ||
           in_v4(a, 0xac100000, 12) || in_v4(a, 0xc0a80000, 16);
}

bool v4_non_public(uint32_t a) {
    return text_v4_non_public(a) || in_v4(a, 0x64400000, 10) /* shared 100.64/10 */ ||
           in_v4(a, 0xc0000000, 24) /* 192.0.0/24 */ || in_v4(a, 0xc6120000, 15) /* 198.18/15 */ ||
           in_v4(a, 0xe0000000, 4) /* multicast */ || in_v4(a, 0xf0000000, 4) /* 240/4, broadcast */;
}

bool v6_prefix(const ip::address_v6::bytes_type& b, std::initializer_list<uint8_t> head, int bits) {
    int i = 0;
    for (uint8_t h : head) {
        int take = std::min(8, bits - i * 8);
        if (take <= 0) break;
        uint8_t mask = static_cast<uint8_t>(0xff << (8 - take));
        if ((b[static_cast<size_t>(i)] & mask) != (h & mask)) return false;
        ++i;
    }
    return true;
}

uint32_t v4_at(const ip::address_v6::bytes_type& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// The IPv4 forms browsers accept in a host: one to four parts, each decimal, octal (leading 0) or hex (0x),
// the last part filling the remaining bytes; a trailing dot allowed.
std::optional<uint32_t> whatwg_ipv4(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return std::nullopt;
    std::array<uint64_t, 4> parts{};
    size_t n = 0;
    size_t start = 0;
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        std::string_view part =
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || n == 4) return std::nullopt;
        int base = 10;
        if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            base = 16;
            part.remove_prefix(2);
        } else if (part.size() > 1 && part[0] == '0') {
            base = 8;
            part.remove_prefix(1);
        }
        uint64_t v = 0;
        for (char c : part) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return std::nullopt;
            if (d >= base) return std::nullopt;
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            if (v > 0xffffffffull) return std::nullopt;
        }
        parts[n++] = v;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < n; ++i)
        if (parts[i] > 255) return std::nullopt;
    uint64_t last_max = n == 1 ? 0xffffffffull : (1ull << (8 * (5 - n))) - 1;
    if (parts[n - 1] > last_max) return std::nullopt;
    uint64_t v = parts[n - 1];
    for (size_t i = 0; i + 1 < n; ++i) v |= parts[i] << (8 * (3 - i));
    return static_cast<uint32_t>(v);
}

// Whether a host that is not an address ends in a part that only a number could be: the parse then treats
// it as an IPv4 address, and a failure of that is a failure of the whole address.
bool ends_in_number(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2))
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        return true;
    }
    for (char c : last)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A host name as the name service takes it: labels of 1 to 63 letters, digits, "-" or "_", separated by
// dots (a trailing dot allowed), 253 characters at most.
bool valid_name(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    size_t start = 0;
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63) return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

// The port's digits as a number; nothing past 65535, which the URL library would wrap (99999 as 34463).
std::optional<uint16_t> port_of(std::string_view digits) {
    uint32_t v = 0;
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(v);
}

}  // namespace

bool is_non_public_host(std::string_view host) {
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string h = lower(host);
    if (h == "localhost" || ends_with(h, ".localhost") || ends_with(h, ".local") || ends_with(h, ".internal"))
        return true;
    boost::system::error_code ec;
    auto v4 = ip::make_address_v4(h, ec);
    if (!ec) return text_v4_non_public(v4.to_uint());
    auto v6 = ip::make_address_v6(h, ec);
    if (!ec) {
        auto b = v6.to_bytes();
        return v6.is_unspecified() || v6.is_loopback() || v6_prefix(b, {0xfc}, 7) || v6_prefix(b, {0xfe, 0x80}, 10);
    }
    return false;
}

bool is_non_public_address(const ip::address& a) {
    if (a.is_v4()) return v4_non_public(a.to_v4().to_uint());
    auto v6 = a.to_v6();
    auto b = v6.to_bytes();
    const bool zeros80 = v6_prefix(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 80);
    if (zeros80 && b[10] == 0xff && b[11] == 0xff) return v4_non_public(v4_at(b, 12));  // ::ffff:0:0/96
    if (zeros80 && b[10] == 0 && b[11] == 0) {                                          // ::/96
        if (v6.is_unspecified() || v6.is_loopback()) return true;
        return v4_non_public(v4_at(b, 12));
    }
    // ::ffff:0:0:0/96, IPv4-translated: the address a translator gives an IPv4 host, whichever it is.
    if (v6_prefix(b, {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, 96)) return true;
    if (v6_prefix(b, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) return v4_non_public(v4_at(b, 12));
    // 64:ff9b:1::/48, NAT64 for local use: a translator of the network's own, leading anywhere it chooses.
    if (v6_prefix(b, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48)) return true;
    if (v6_prefix(b, {0x20, 0x02}, 16)) return v4_non_public(v4_at(b, 2));  // 6to4
    return v6_prefix(b, {0xfc}, 7) || v6_prefix(b, {0xfe, 0x80}, 10) || v6_prefix(b, {0xfe, 0xc0}, 10) ||
           v6_prefix(b, {0xff}, 8);
}

namespace {

std::optional<WebAddress> parse_or_throw(std::string_view input) {
    // Leading and trailing spaces and control characters go, and so do tabs and line breaks anywhere.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string text;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') text += c;

    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string scheme = lower(std::string_view(text).substr(0, colon));
    const bool special = scheme == "http" || scheme == "https";
    if (special) {
        // Backslashes count as slashes before the query in these schemes.
        size_t q = text.find_first_of("?#");
        for (size_t i = colon; i < std::min(q, text.size()); ++i)
            if (text[i] == '\\') text[i] = '/';
    }
    text.replace(0, colon, scheme);
    auto parsed = urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    urls::url u(*parsed);
    // After an authority the path is empty or begins with "/": the URL library reads "1.2.3.4.5" as the host
    // 1.2.3.4 and a path ".5", which would send the request to another host than the text names.
    if (u.has_authority() && !u.encoded_path().empty() && u.encoded_path().front() != '/') return std::nullopt;

    WebAddress w;
    w.scheme = scheme;
    if (special) {
        if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
        if (u.host_type() == urls::host_type::ipv6) {
            ip::address_v6::bytes_type bytes;
            auto b = u.host_ipv6_address().to_bytes();
            std::copy(b.begin(), b.end(), bytes.begin());
            w.literal = ip::address(ip::address_v6(bytes));
            w.host = "[" + w.literal->to_string() + "]";
            u.set_host_ipv6(u.host_ipv6_address());
        } else if (u.host_type() == urls::host_type::ipvfuture) {
            return std::nullopt;
        } else {
            std::string name = lower(u.host());  // percent-decoded
            // Names in other scripts (which would need their ASCII form first) are not taken.
            for (unsigned char c : name)
                if (c <= 0x20 || c >= 0x7f || c == '%' || c == '/' || c == '\\' || c == '#' || c == '?' || c == '@' ||
                    c == '[' || c == ']' || c == '<' || c == '>' || c == '^' || c == '|')
                    return std::nullopt;
            if (auto v4 = whatwg_ipv4(name)) {
                w.literal = ip::address(ip::address_v4(*v4));
                name = w.literal->to_string();
                u.set_host_ipv4(urls::ipv4_address(*v4));
            } else if (ends_in_number(name) || !valid_name(name)) {
                return std::nullopt;
            } else {
                u.set_host(name);
            }
            w.host = name;
        }
        if (u.has_port() && !u.port().empty()) {
            auto p = port_of(u.port());
            if (!p) return std::nullopt;
            w.port = *p;
        } else {
            w.port = scheme == "https" ? 443 : 80;
        }
        if (u.encoded_path().empty()) u.set_encoded_path("/");
    } else if (u.has_authority()) {
        w.host = lower(u.host());
    }
    w.text = std::string(u.buffer());
    return w;
}

}  // namespace

std::optional<WebAddress> web_address_parse(std::string_view input) {
    try {
        return parse_or_throw(input);
    } catch (const std::exception&) {
        return std::nullopt;  // a part the URL library refuses to set
    }
}

}  // namespace zuv::net
