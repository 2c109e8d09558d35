/*
 * Answers four probe commands by exact name and returns true once a reply is made, even an error
 * reply. False means the name is not one of them and the call is still unanswered.
 */
#include "shell/probe.hpp"

#include "lib/json.hpp"

namespace zuv::shell {

bool probe_handle(App& app, const CallPtr& call) {
    const auto& cmd = call->cmd();
    if (cmd == "plugin:probe|allow") {
        const auto& a = call->args();
        // The type checks must come first: operator[] on a const json object requires the key to
        // exist.
        if (!a.is_object() || !a.contains("path") || !a["path"].is_string()) {
            call->reply_err("plugin:probe|allow needs path");
            return true;
        }
        app.scope().allow_directory(a["path"].get<std::string>());
        call->reply_ok(nullptr);
        return true;
    }
    if (cmd == "plugin:probe|echo") {
        call->reply_ok(call->args());
        return true;
    }
    if (cmd == "plugin:probe|stream") {
        const auto& a = call->args();
        auto count = a.contains("count") ? json_int64(a["count"]) : std::nullopt;
        auto channel = a.contains("onEvent") && a["onEvent"].is_object() && a["onEvent"].contains("channel")
                           ? json_int64(a["onEvent"]["channel"])
                           : std::nullopt;
        if (!count || !channel) {
            call->reply_err("plugin:probe|stream needs count and onEvent");
            return true;
        }
        auto ch = call->channel(*channel);
        int64_t n = *count;
        // Values go out in order before the reply: a count of 3 sends 0, 1, 2 and then answers 3.
        // Zero or a negative count sends nothing and is still echoed back.
        for (int64_t i = 0; i < n; ++i) ch.send(i);
        call->reply_ok(n);
        return true;
    }
    if (cmd == "plugin:probe|raw") {
        const std::string* job = call->header("x-job");
        if (!job) {
            call->reply_err("plugin:probe|raw needs the header x-job");
            return true;
        }
        // Header value 7 with body ab yields the bytes 7:ab.
        Bytes out(job->begin(), job->end());
        out.push_back(':');
        const auto& body = call->body();
        out.insert(out.end(), body.begin(), body.end());
        call->reply_raw(std::move(out));
        return true;
    }
    return false;
}

}  // namespace zuv::shell
