// The bridge's wire format: messages from the page, binary frames, and the answer to an unknown name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "command/call.hpp"

namespace zuv::shell {

using command::Bytes;
using command::Call;
using command::CallPtr;
using command::Channel;
using command::DuplicateKey;
using command::Peer;

// The answer to a name that no handler accepts.
std::string command_not_found(const std::string& name);

// Reads one message from the page (a call, or the header of a binary frame) with the program's JSON reader
// (json_read_noting: at most 128 levels). Discarded when it is not JSON. Also notes the first key repeated in
// any object under its "args" member.
nlohmann::json parse_message(const char* begin, const char* end, std::optional<DuplicateKey>& duplicate);

// A message's "args" moved out of it, never copied; an object when it has none or null.
nlohmann::json take_args(nlohmann::json& message);

// Binary frames on the bridge: a 4-byte little-endian length L, L bytes of a UTF-8 JSON header, then the
// raw payload.
Bytes frame_binary(const std::string& header, const Bytes& body);
// The frame's first part: the length and the header, to be followed by the payload.
std::string binary_prefix(const std::string& header);
bool parse_binary(const uint8_t* data, size_t size, nlohmann::json& header, Bytes& body,
                  std::optional<DuplicateKey>& duplicate);

}  // namespace zuv::shell
