/*
 * Builds the messages that go back to the page and takes binary messages apart. A Channel sends
 * any number of messages under its id, while a Call sends one reply: the first reply method to run
 * sets replied_, and later ones do nothing. Text messages are JSON objects; binary ones carry a
 * length, a JSON header and raw bytes.
 */
#include "shell/call.hpp"

#include <cstring>
#include <vector>

namespace zuv::shell {

bool Channel::send(const nlohmann::json& message) const {
    if (!peer_) return false;
    nlohmann::json m = {{"channel", id_}, {"message", message}};
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw,
    // and the message would be lost.
    return peer_->send_text(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// As send, but the ordered type keeps object keys in insertion order, where plain json sorts them.
bool Channel::send_ordered(const nlohmann::ordered_json& message) const {
    if (!peer_) return false;
    nlohmann::ordered_json m;
    m["channel"] = id_;
    m["message"] = message;
    return peer_->send_text(m.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Call::~Call() {
    // A handler that ended without answering must not leave the page waiting for ever.
    if (!replied_) reply_err("The command " + cmd_ + " ended without an answer");
}

const std::string* Call::header(const std::string& name) const {
    auto it = headers_.find(name);
    return it == headers_.end() ? nullptr : &it->second;
}

void Call::reply_ok(const nlohmann::json& value) {
    if (replied_) return;
    // Set before sending, so the destructor does not add an error to a call that has been
    // answered.
    replied_ = true;
    nlohmann::json m = {{"id", id_}, {"ok", value}};
    peer_->send_text(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Call::reply_ok_text(const std::string& value_json) {
    if (replied_) return;
    replied_ = true;
    // value_json is pasted in unparsed, so it must already be one complete JSON value. With id 7
    // and the text [1,2] the message is {"id":7,"ok":[1,2]}.
    peer_->send_text("{\"id\":" + std::to_string(id_) + ",\"ok\":" + value_json + "}");
}

void Call::reply_raw(const Bytes& bytes) {
    if (replied_) return;
    replied_ = true;
    nlohmann::json h = {{"id", id_}, {"raw", true}};
    peer_->send_binary(h.dump(), bytes);
}

void Call::reply_err(const std::string& text) {
    if (replied_) return;
    replied_ = true;
    nlohmann::json m = {{"id", id_}, {"err", text}};
    peer_->send_text(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

nlohmann::json parse_message(const char* begin, const char* end, std::optional<DuplicateKey>& duplicate) {
    auto read = json_read_noting(std::string_view(begin, static_cast<std::size_t>(end - begin)), "args", duplicate);
    // Bad JSON is reported as a discarded value, not as an exception; callers must test
    // is_discarded().
    if (!read.ok()) return nlohmann::json(nlohmann::json::value_t::discarded);
    return std::move(read).value();
}

Bytes frame_binary(const std::string& header, const Bytes& body) {
    Bytes out(4 + header.size() + body.size());
    uint32_t n = static_cast<uint32_t>(header.size());
    // The length is written byte by byte, lowest first, whatever the machine's own order. A header
    // of 300 bytes gives 44, 1, 0, 0, as 300 = 1 * 256 + 44.
    out[0] = n & 0xff;
    out[1] = (n >> 8) & 0xff;
    out[2] = (n >> 16) & 0xff;
    out[3] = (n >> 24) & 0xff;
    std::memcpy(out.data() + 4, header.data(), header.size());
    if (!body.empty()) std::memcpy(out.data() + 4 + header.size(), body.data(), body.size());
    return out;
}

bool parse_binary(const uint8_t* data, size_t size, nlohmann::json& header, Bytes& body,
                  std::optional<DuplicateKey>& duplicate) {
    if (size < 4) return false;
    uint32_t n = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    // size - 4 cannot wrap, because shorter input has already been refused. Writing it as n + 4 >
    // size could overflow for a huge n.
    if (n > size - 4) return false;
    const char* text = reinterpret_cast<const char*>(data + 4);
    header = parse_message(text, text + n, duplicate);
    if (header.is_discarded() || !header.is_object()) return false;
    // Whatever follows the header is the body, possibly nothing. For 9 bytes with n = 2, the
    // header is bytes 4 and 5 and the body the last 3. On failure `body` is left untouched.
    body.assign(data + 4 + n, data + size);
    return true;
}

}  // namespace zuv::shell
