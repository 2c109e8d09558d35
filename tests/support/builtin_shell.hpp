// A shell with a virtual window "main" for calling the built-in commands without a server: each call's
// reply is read back from a recording page.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/builtin.hpp"

namespace zuv::testing {

class RecordingPeer : public command::Peer {
public:
    bool send_text(std::string text) override {
        std::lock_guard lk(mu);
        sent.push_back(nlohmann::json::parse(text));
        return true;
    }
    bool send_binary(std::string, const command::Bytes&) override { return true; }
    bool is_open() const override { return true; }
    nlohmann::json last() {
        std::lock_guard lk(mu);
        return sent.empty() ? nlohmann::json() : sent.back();
    }
    std::mutex mu;
    std::vector<nlohmann::json> sent;
};

// The application's own page in the window "main", unless a test says otherwise.
inline const command::Caller kOwnPage{"main", true};

struct BuiltinShell {
    shell::App app;
    std::shared_ptr<shell::VirtualWindow> win = std::make_shared<shell::VirtualWindow>("main");
    std::shared_ptr<RecordingPeer> peer = std::make_shared<RecordingPeer>();
    std::vector<std::pair<std::string, nlohmann::json>> events;
    BuiltinShell() {
        app.add_window(win);
        app.set_emitter([this](const std::string& e, const nlohmann::json& p) { events.emplace_back(e, p); });
        win->on_close_requested([this] { app.emit("zuv://close-requested", nullptr); });
    }
    // The reply of one built-in call (no main runner: it runs at once), or "not a built-in".
    nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
                        const command::Caller& from = kOwnPage) {
        auto c = std::make_shared<command::Call>(peer, 1, cmd, std::move(args), command::Bytes{},
                                                 std::map<std::string, std::string>{});
        c->set_caller(from);
        if (!shell::builtin_handle(app, c)) return "not a built-in";
        nlohmann::json r = peer->last();
        r.erase("id");
        return r;
    }
};

}  // namespace zuv::testing
