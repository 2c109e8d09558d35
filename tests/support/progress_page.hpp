// The page's side of a progress channel in tests: every message the command sends, and a hook run as each
// arrives (on whatever thread sent it).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/call.hpp"

namespace zuv::testing {

struct ProgressPage : command::Peer {
    std::mutex mu;
    std::vector<nlohmann::json> messages;
    std::function<void(const nlohmann::json&)> on_message;
    bool send_text(std::string text) override {
        nlohmann::json m = nlohmann::json::parse(text)["message"];
        std::function<void(const nlohmann::json&)> hook;
        {
            std::lock_guard lk(mu);
            messages.push_back(m);
            hook = on_message;
        }
        if (hook) hook(m);
        return true;
    }
    bool send_binary(std::string, const command::Bytes&) override { return true; }
    bool is_open() const override { return true; }
    // Each message's value under `key`.
    template <class T>
    std::vector<T> values(const char* key) {
        std::lock_guard lk(mu);
        std::vector<T> out;
        for (auto& m : messages) out.push_back(m.at(key).template get<T>());
        return out;
    }
};

}  // namespace zuv::testing
