// Which hosts and addresses a web download may reach, and the one parse of a web address that both the
// check and the request use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace zuv::net {

// The text test of a host: true for localhost and the local, internal and private names and literal
// addresses, after brackets and trailing dots are stripped and letters lower-cased.
bool is_non_public_host(std::string_view host);

// The address test: private, loopback, link-local, shared, benchmarking, multicast, reserved and broadcast
// IPv4 ranges; unspecified, loopback, unique-local, link-local, site-local, multicast, IPv4-translated
// (::ffff:0:0:0/96) and local-use NAT64 (64:ff9b:1::/48) IPv6 ranges; and an IPv4 address carried inside
// IPv6 (mapped, compatible, NAT64, 6to4) is judged as that IPv4 address.
bool is_non_public_address(const boost::asio::ip::address& a);

// A web address after the parse: scheme lower-cased, host lower-cased and percent-decoded, IPv4 hosts in
// any of the numeric forms browsers take written as four decimal numbers, IPv6 hosts in brackets.
struct WebAddress {
    std::string scheme;                               // "http", "https", or any other scheme as parsed
    std::string host;                                 // "" when there is none; an IPv6 host with its brackets
    std::optional<boost::asio::ip::address> literal;  // the host when it is an address
    uint16_t port = 0;                                // the given port, else the scheme's default (0 when it has none)
    std::string text;                                 // the whole address as it is requested
};

// Parses an absolute web address; nothing when it cannot be parsed, and for http and https also when the
// host is neither an address nor a valid name or the port is past 65535, so that no such address is ever
// looked up.
std::optional<WebAddress> web_address_parse(std::string_view text);

}  // namespace zuv::net
