// download_image: one picture from the public web into the project's "downloads" folder.
//
// Every address, the first and each redirect's, is parsed once, tested as text, resolved, and refused when
// any of its addresses is not public; the request then connects only to the address that was checked (the
// name is pinned to it), so a name that resolves differently a moment later cannot lead elsewhere.
// Redirects are followed by hand, at most five, only to http and https.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "lib/result.hpp"

namespace zuv::state {
struct AppState;
}  // namespace zuv::state

namespace zuv::net {

inline constexpr const char* kNotAWebAddress = "That isn't a web address";
inline constexpr const char* kNotPublic = "Only images on the public internet can be downloaded";
inline constexpr const char* kCouldNotDownload = "Couldn't download the image: ";
inline constexpr const char* kAnswered = "The image address answered ";
inline constexpr const char* kTooBig = "That image is bigger than 30 MB";
inline constexpr const char* kBodyFailed = "error decoding response body";
inline constexpr const char* kNotAPicture = "That address isn't a JPEG, PNG, WebP or GIF image";
inline constexpr uint64_t kBodyLimit = 30ull << 20;  // 31,457,280 bytes
inline constexpr int kMaxRedirects = 5;
inline constexpr long kTimeLimitMs = 40'000;

// How names are resolved and checked addresses reached. The program uses the system's resolver and
// connects to the address itself; tests hand in their own to reach a loopback host.
struct Network {
    // Every address the name resolves to; a failure's text when it cannot be resolved.
    std::function<Result<std::vector<boost::asio::ip::address>>(const std::string& host, uint16_t port)> resolve;
    // The address and port a checked address is reached at.
    std::function<std::pair<std::string, uint16_t>(const boost::asio::ip::address& checked, uint16_t port)> reach;
};
const Network& system_network();

// The file stem of a download: the 64-bit FNV-1a hash of the address text exactly as given, 16 hex digits.
std::string download_name(std::string_view url);
// "jpg", "png", "webp" or "gif" from the first bytes; nothing when the body is none of them.
std::optional<std::string> picture_extension(std::string_view body);
// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_text(long code);

// Blocking: run it on the blocking pool.
Result<std::filesystem::path> download_image(state::AppState& state, const std::string& url,
                                             const Network& network = system_network());

}  // namespace zuv::net
