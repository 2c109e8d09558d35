// One call from the page: what the transport hands to the dispatcher, and the one-shot reply sink.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"

namespace zuv::command {

using Bytes = std::vector<uint8_t>;

// The page's side of a connection, as far as calls need it. Implemented by the transport; every method
// may be called from any thread and keeps the order of the calls made on it.
class Peer {
public:
    virtual ~Peer() = default;
    virtual bool send_text(std::string text) = 0;
    virtual bool send_binary(std::string header, const Bytes& body) = 0;
    // The same, handing the body over, so a transport that queues it need not copy it.
    virtual bool send_binary_owned(std::string header, Bytes&& body) { return send_binary(std::move(header), body); }
    virtual bool is_open() const = 0;
};

// A channel the page created; every message sent on it arrives in send order.
class Channel {
public:
    Channel() = default;
    Channel(std::shared_ptr<Peer> peer, int64_t id) : peer_(std::move(peer)), id_(id) {}
    // False when the page has gone away; callers may ignore it.
    bool send(const nlohmann::json& message) const;
    // The same for a message whose objects keep their keys in the order they were written.
    bool send_ordered(const nlohmann::ordered_json& message) const;
    int64_t id() const { return id_; }
    bool valid() const { return peer_ != nullptr; }

private:
    std::shared_ptr<Peer> peer_;
    int64_t id_ = -1;
};

// A key given twice in one object of a call's arguments (lib/json.hpp).
using zuv::DuplicateKey;

// Where a call comes from: the label of the page's window, and whether the page is one of the
// application's own (served by the program, or the development server named at start-up). The transport
// sets it; a call it has not marked is an outside page's and is granted no built-in command.
struct Caller {
    std::string window;
    bool local = false;
};

class Call {
public:
    Call(std::shared_ptr<Peer> peer, int64_t id, std::string cmd, nlohmann::json args, Bytes body,
         std::map<std::string, std::string> headers, std::optional<DuplicateKey> duplicate = std::nullopt)
            : peer_(std::move(peer)),
              id_(id),
              cmd_(std::move(cmd)),
              args_(std::move(args)),
              body_(std::move(body)),
              headers_(std::move(headers)),
              duplicate_(std::move(duplicate)) {}
    ~Call();

    const std::string& cmd() const { return cmd_; }
    int64_t id() const { return id_; }
    const nlohmann::json& args() const { return args_; }
    // The first repeated key the page's message had in its arguments; such arguments are unreadable.
    const std::optional<DuplicateKey>& duplicate() const { return duplicate_; }
    const Bytes& body() const { return body_; }
    Bytes take_body() { return std::move(body_); }
    // Whether the page sent the call as a binary frame, whose body is raw bytes (perhaps none); a text
    // message carries JSON only.
    bool raw() const { return raw_; }
    // The length of the raw body the page sent. The transport may have dropped a body unread that passed
    // the limit its command sets (a frame larger than its render's): the body is then empty.
    uint64_t body_length() const { return body_length_; }
    void mark_raw(uint64_t body_length) {
        raw_ = true;
        body_length_ = body_length;
    }
    // Header names are lower case.
    const std::string* header(const std::string& name) const;
    Channel channel(int64_t id) const { return Channel(peer_, id); }
    const Caller& caller() const { return caller_; }
    void set_caller(Caller caller) { caller_ = std::move(caller); }

    // Exactly one of these completes the call; later ones are ignored.
    void reply_ok(const nlohmann::json& value);
    // The value already written as JSON text (keeps its keys in the order they were written).
    void reply_ok_text(const std::string& value_json);
    void reply_raw(const Bytes& bytes);
    void reply_raw(Bytes&& bytes);
    void reply_err(const std::string& text);
    bool replied() const { return replied_; }

private:
    std::shared_ptr<Peer> peer_;
    int64_t id_;
    std::string cmd_;
    nlohmann::json args_;
    Bytes body_;
    std::map<std::string, std::string> headers_;
    std::optional<DuplicateKey> duplicate_;
    Caller caller_;
    bool raw_ = false;
    uint64_t body_length_ = 0;
    bool replied_ = false;
};

using CallPtr = std::shared_ptr<Call>;

}  // namespace zuv::command
