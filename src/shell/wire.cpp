/*
 * Reads the page's messages and binary frames into JSON and bytes, and builds the frames that go
 * back. Both ways in end at parse_message, so a call and a frame header are read by the same
 * rules, and a caller tests for a discarded value before it uses the message. The frame's length
 * is encoded in binary_prefix alone, which frame_binary extends with the payload.
 */
#include "shell/wire.hpp"

#include "lib/text.hpp"

#include <cstring>
#include <vector>

namespace zuv::shell {

std::string command_not_found(const std::string& name) { return "Command " + quoted_value(name) + " not found"; }

nlohmann::json parse_message(const char* begin, const char* end, std::optional<DuplicateKey>& duplicate) {
    auto read = json_read_noting(std::string_view(begin, static_cast<std::size_t>(end - begin)), "args", duplicate);
    if (!read.ok()) return nlohmann::json(nlohmann::json::value_t::discarded);
    return std::move(read).value();
}

// The member stays behind as null once moved from, so a second call answers an empty object.
nlohmann::json take_args(nlohmann::json& message) {
    auto it = message.find("args");
    if (it == message.end() || it->is_null()) return nlohmann::json::object();
    return std::move(*it);
}

std::string binary_prefix(const std::string& header) {
    // Lowest byte first: a 300-byte header (0x012c) starts with 2c 01 00 00.
    const uint32_t n = static_cast<uint32_t>(header.size());
    std::string out(4 + header.size(), '\0');
    out[0] = static_cast<char>(n & 0xff);
    out[1] = static_cast<char>((n >> 8) & 0xff);
    out[2] = static_cast<char>((n >> 16) & 0xff);
    out[3] = static_cast<char>((n >> 24) & 0xff);
    std::memcpy(out.data() + 4, header.data(), header.size());
    return out;
}

Bytes frame_binary(const std::string& header, const Bytes& body) {
    const std::string prefix = binary_prefix(header);
    Bytes out;
    out.reserve(prefix.size() + body.size());
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool parse_binary(const uint8_t* data, size_t size, nlohmann::json& header, Bytes& body,
                  std::optional<DuplicateKey>& duplicate) {
    if (size < 4) return false;
    uint32_t n = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    // Compared with size - 4, which cannot wrap after the check above. In a 10-byte frame n = 6
    // leaves an empty body and n = 7 is refused.
    if (n > size - 4) return false;
    const char* text = reinterpret_cast<const char*>(data + 4);
    header = parse_message(text, text + n, duplicate);
    if (header.is_discarded() || !header.is_object()) return false;
    body.assign(data + 4 + n, data + size);
    return true;
}

}  // namespace zuv::shell
