// Runs one bridge command by name through the real dispatcher and hands back the frame the page receives,
// so that tests see the reply's bytes exactly as sent (key order included).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "command/call.hpp"
#include "command/runtime.hpp"
#include "shell/app.hpp"
#include "state/auth.hpp"
#include "state/jobs.hpp"
#include "state/state.hpp"
#include "system/monitor.hpp"

namespace zuv::testing {

class CommandHost {
public:
    explicit CommandHost(state::AppState& state) : state_(state) {}

    // The whole frame, {"id":1,"ok":...} or {"id":1,"err":...}; empty when nothing was sent in time.
    std::string frame(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        return send(cmd, std::move(args), std::nullopt, {});
    }

    // The same for a call sent as a binary frame: a raw body with its request headers.
    std::string frame_raw(const std::string& cmd, command::Bytes body, std::map<std::string, std::string> headers,
                          nlohmann::json args = nlohmann::json::object()) {
        return send(cmd, std::move(args), std::move(body), std::move(headers));
    }
    std::string reply_raw(const std::string& cmd, command::Bytes body, std::map<std::string, std::string> headers) {
        return reply_of(frame_raw(cmd, std::move(body), std::move(headers)));
    }

    // The raw bytes of the last call's answer when it answered raw bytes.
    const std::optional<command::Bytes>& raw_answer() const { return raw_; }

    // Only the answer: the text after "ok": of a successful frame, or "err: " and the message.
    std::string reply(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        return reply_of(frame(cmd, std::move(args)));
    }

    // The application handle the commands receive (its dialogs, its scope).
    shell::App& app() { return app_; }
    state::MotionJobs& jobs() { return jobs_; }

private:
    std::string send(const std::string& cmd, nlohmann::json args, std::optional<command::Bytes> body,
                     std::map<std::string, std::string> headers) {
        auto page = std::make_shared<Page>();
        boost::asio::io_context io;
        app::Dispatcher dispatcher(io.get_executor(), command::Ctx{app_, state_, jobs_, monitor_, auth_});
        {
            const bool raw = body.has_value();
            command::Bytes bytes = raw ? std::move(*body) : command::Bytes{};
            const uint64_t length = bytes.size();
            auto call =
                std::make_shared<command::Call>(page, 1, cmd, std::move(args), std::move(bytes), std::move(headers));
            if (raw) call->mark_raw(length);
            if (!dispatcher.invoke_handler(call)) return "unknown command " + cmd;
        }
        io.run_for(std::chrono::seconds(20));
        // The command's strand dies with `io`: no pool thread may still hold a copy of it.
        command::blocking_calls_settle(std::chrono::seconds(2));
        std::lock_guard lk(page->mu);
        raw_ = page->raw;
        return page->text;
    }

    static std::string reply_of(const std::string& f) {
        const std::string ok = "{\"id\":1,\"ok\":";
        if (f.rfind(ok, 0) == 0 && f.size() > ok.size()) return f.substr(ok.size(), f.size() - ok.size() - 1);
        auto parsed = nlohmann::json::parse(f, nullptr, false);
        if (parsed.is_object() && parsed.contains("err")) return "err: " + parsed["err"].get<std::string>();
        return "unexpected frame: " + f;
    }

    struct Page : command::Peer {
        std::mutex mu;
        std::string text;
        bool send_text(std::string t) override {
            std::lock_guard lk(mu);
            text = std::move(t);
            return true;
        }
        bool send_binary(std::string header, const command::Bytes& body) override {
            std::lock_guard lk(mu);
            text = std::move(header);
            raw = body;
            return true;
        }
        std::optional<command::Bytes> raw;
        bool is_open() const override { return true; }
    };

    state::AppState& state_;
    shell::App app_;
    state::MotionJobs jobs_;
    system::SystemMonitor monitor_;
    state::AuthState auth_;
    std::optional<command::Bytes> raw_;
};

}  // namespace zuv::testing
