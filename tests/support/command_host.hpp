// Runs one bridge command by name through the real dispatcher and hands back the frame the page receives,
// so that tests see the reply's bytes exactly as sent (key order included).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "auth/state.hpp"
#include "motion/jobs.hpp"
#include "shell/app.hpp"
#include "command/call.hpp"
#include "state/state.hpp"
#include "system/monitor.hpp"

namespace zuv::testing {

class CommandHost {
public:
    explicit CommandHost(AppState& state) : state_(state) {}

    // The whole frame, {"id":1,"ok":...} or {"id":1,"err":...}; empty when nothing was sent in time.
    std::string frame(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        auto page = std::make_shared<Page>();
        boost::asio::io_context io;
        app::Dispatcher dispatcher(io.get_executor(), command::Ctx{app_, state_, jobs_, monitor_, auth_});
        {
            auto call = std::make_shared<command::Call>(page, 1, cmd, std::move(args), command::Bytes{},
                                                      std::map<std::string, std::string>{});
            if (!dispatcher.invoke_handler(call)) return "unknown command " + cmd;
        }
        io.run_for(std::chrono::seconds(20));
        std::lock_guard lk(page->mu);
        return page->text;
    }

    // Only the answer: the text after "ok": of a successful frame, or "err: " and the message.
    std::string reply(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        const std::string f = frame(cmd, std::move(args));
        const std::string ok = "{\"id\":1,\"ok\":";
        if (f.rfind(ok, 0) == 0 && f.size() > ok.size()) return f.substr(ok.size(), f.size() - ok.size() - 1);
        auto parsed = nlohmann::json::parse(f, nullptr, false);
        if (parsed.is_object() && parsed.contains("err")) return "err: " + parsed["err"].get<std::string>();
        return "unexpected frame: " + f;
    }

private:
    struct Page : command::Peer {
        std::mutex mu;
        std::string text;
        bool send_text(std::string t) override {
            std::lock_guard lk(mu);
            text = std::move(t);
            return true;
        }
        bool send_binary(std::string, const command::Bytes&) override { return true; }
        bool is_open() const override { return true; }
    };

    AppState& state_;
    shell::App app_;
    MotionJobs jobs_;
    SystemMonitor monitor_;
    AuthState auth_;
};

}  // namespace zuv::testing
