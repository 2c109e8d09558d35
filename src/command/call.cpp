/*
 * Writes channel messages and call answers to the page through the shared Peer. The first reply on
 * a Call sets replied_ and later ones return at once; the destructor sends an error if none was
 * made.
 */
#include "command/call.hpp"

#include <cstring>
#include <vector>

namespace zuv::command {

bool Channel::send(const nlohmann::json& message) const {
    if (!peer_) return false;
    nlohmann::json m = {{"channel", id_}, {"message", message}};
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw.
    return peer_->send_text(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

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
    // Set before sending, so a failed send still uses up the one answer.
    replied_ = true;
    // What {"id": id, "ok": value} writes (its keys sorted), without copying the value into it.
    peer_->send_text("{\"id\":" + std::to_string(id_) +
                     ",\"ok\":" + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}");
}

void Call::reply_ok_text(const std::string& value_json) {
    if (replied_) return;
    replied_ = true;
    // The text goes in unchecked, so it must be one complete JSON value: id 7 with [1] gives
    // {"id":7,"ok":[1]}.
    peer_->send_text("{\"id\":" + std::to_string(id_) + ",\"ok\":" + value_json + "}");
}

// The temporary copy selects the rvalue overload, so this does not call itself.
void Call::reply_raw(const Bytes& bytes) { reply_raw(Bytes(bytes)); }

void Call::reply_raw(Bytes&& bytes) {
    if (replied_) return;
    replied_ = true;
    nlohmann::json h = {{"id", id_}, {"raw", true}};
    peer_->send_binary_owned(h.dump(), std::move(bytes));
}

void Call::reply_err(const std::string& text) {
    if (replied_) return;
    replied_ = true;
    nlohmann::json m = {{"id", id_}, {"err", text}};
    peer_->send_text(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace zuv::command
