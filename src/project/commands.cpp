// The project store's command handlers: arguments first, then the plain operation on the blocking pool.
#include "app/handlers.hpp"
#include "app/runtime.hpp"
#include "project/director.hpp"
#include "project/files.hpp"
#include "project/recent.hpp"
#include "project/store.hpp"
#include "shell/app.hpp"
#include "state/state.hpp"

using nlohmann::json;

namespace zuv::app {

namespace asio = boost::asio;
using namespace zuv::project;

namespace {

std::string kind_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

[[noreturn]] void ops_fail(const shell::Call& call, const std::string& reason) {
    throw ArgError("invalid args `ops` for command `" + call.cmd() + "`: " + reason);
}

// The `ops` argument: a list of entries, each an object with the three texts or an array of exactly three.
std::vector<OpLogEntry> read_ops(const Args& args) {
    json v = args.req<json>("ops");
    const auto& call = args.call();
    if (!v.is_array()) ops_fail(call, "invalid type: " + kind_of(v) + ", expected a sequence");
    std::vector<OpLogEntry> out;
    for (const auto& e : v) {
        OpLogEntry entry;
        if (e.is_array()) {
            if (e.size() != 3)
                ops_fail(call, "invalid length " + std::to_string(e.size()) + ", expected struct OpLogEntry with 3 elements");
            std::string* fields[] = {&entry.label, &entry.source, &entry.ops_json};
            for (size_t i = 0; i < 3; ++i) {
                if (!e[i].is_string()) ops_fail(call, "invalid type: " + kind_of(e[i]) + ", expected a string");
                *fields[i] = e[i].get<std::string>();
            }
        } else if (e.is_object()) {
            std::pair<const char*, std::string*> fields[] = {
                {"label", &entry.label}, {"source", &entry.source}, {"opsJson", &entry.ops_json}};
            for (auto& [key, dst] : fields) {
                auto it = e.find(key);
                if (it == e.end()) ops_fail(call, std::string("missing field `") + key + "`");
                if (!it->is_string()) ops_fail(call, "invalid type: " + kind_of(*it) + ", expected a string");
                *dst = it->get<std::string>();
            }
        } else {
            ops_fail(call, "invalid type: " + kind_of(e) + ", expected struct OpLogEntry");
        }
        out.push_back(std::move(entry));
    }
    return out;
}

Result<Reply> text_or_null(Result<std::optional<std::string>> r) {
    if (!r.ok()) return std::move(r).error();
    return Reply(*r ? json(**r) : json(nullptr));
}

Result<Reply> status_reply(Status s) {
    if (!s.ok()) return std::move(s).error();
    return null_reply();
}

}  // namespace

asio::awaitable<Result<Reply>> project_create(Ctx& ctx, shell::Call&, const Args& args) {
    auto parent = args.req<std::string>("parentDir");
    auto name = args.req<std::string>("name");
    auto r = co_await run_blocking([&] { return project::project_create(ctx.app.scope(), ctx.state, parent, name); });
    if (!r.ok()) co_return std::move(r).error();
    co_return ordered_reply(to_json(*r));
}

asio::awaitable<Result<Reply>> project_open(Ctx& ctx, shell::Call&, const Args& args) {
    auto dir = args.req<std::string>("dir");
    auto r = co_await run_blocking([&] { return project::project_open(ctx.app.scope(), ctx.state, dir); });
    if (!r.ok()) co_return std::move(r).error();
    co_return ordered_reply(to_json(*r));
}

asio::awaitable<Result<Reply>> project_close(Ctx& ctx, shell::Call&, const Args&) {
    co_await run_blocking([&] { project::project_close(ctx.state); });
    co_return null_reply();
}

asio::awaitable<Result<Reply>> project_save(Ctx& ctx, shell::Call&, const Args& args) {
    auto doc = args.req<std::string>("docJson");
    auto version = args.req<int64_t>("version");
    auto ops = read_ops(args);
    auto r = co_await run_blocking([&] { return project::project_save(ctx.state, doc, version, ops); });
    co_return status_reply(std::move(r));
}

asio::awaitable<Result<Reply>> project_save_as(Ctx& ctx, shell::Call&, const Args& args) {
    auto parent = args.req<std::string>("parentDir");
    auto name = args.req<std::string>("name");
    auto r = co_await run_blocking([&] { return project::project_save_as(ctx.state, parent, name); });
    if (!r.ok()) co_return std::move(r).error();
    co_return json_reply(json(*r));
}

asio::awaitable<Result<Reply>> project_rename(Ctx& ctx, shell::Call&, const Args& args) {
    auto name = args.req<std::string>("name");
    auto r = co_await run_blocking([&] { return project::project_rename(ctx.state, name); });
    if (!r.ok()) co_return std::move(r).error();
    co_return ordered_reply(to_json(*r));
}

asio::awaitable<Result<Reply>> read_project_file(Ctx& ctx, shell::Call&, const Args& args) {
    auto path = args.req<std::string>("path");
    auto r = co_await run_blocking([&] { return project::read_project_file(ctx.state, path); });
    if (!r.ok()) co_return std::move(r).error();
    co_return Reply(shell::Bytes(std::move(*r)));
}

asio::awaitable<Result<Reply>> recent_projects(Ctx&, shell::Call&, const Args&) {
    auto list = co_await run_blocking([] { return project::recent_projects(); });
    co_return ordered_reply(to_json(list));
}

asio::awaitable<Result<Reply>> recent_clear(Ctx&, shell::Call&, const Args&) {
    auto r = co_await run_blocking([] { return project::recent_clear(); });
    co_return status_reply(std::move(r));
}

asio::awaitable<Result<Reply>> director_chats_list(Ctx& ctx, shell::Call&, const Args&) {
    auto r = co_await run_blocking([&] { return project::director_chats_list(ctx.state); });
    if (!r.ok()) co_return std::move(r).error();
    co_return ordered_reply(to_json(*r));
}

asio::awaitable<Result<Reply>> director_chat_get(Ctx& ctx, shell::Call&, const Args& args) {
    auto id = args.req<std::string>("id");
    auto r = co_await run_blocking([&] { return project::director_chat_get(ctx.state, id); });
    co_return text_or_null(std::move(r));
}

asio::awaitable<Result<Reply>> director_chat_save(Ctx& ctx, shell::Call&, const Args& args) {
    auto id = args.req<std::string>("id");
    auto title = args.req<std::string>("title");
    auto runs = args.req<std::string>("runs");
    auto r = co_await run_blocking([&] { return project::director_chat_save(ctx.state, id, title, runs); });
    co_return status_reply(std::move(r));
}

asio::awaitable<Result<Reply>> director_chat_delete(Ctx& ctx, shell::Call&, const Args& args) {
    auto id = args.req<std::string>("id");
    auto r = co_await run_blocking([&] { return project::director_chat_delete(ctx.state, id); });
    co_return status_reply(std::move(r));
}

asio::awaitable<Result<Reply>> director_notes_get(Ctx& ctx, shell::Call&, const Args&) {
    auto r = co_await run_blocking([&] { return project::director_notes_get(ctx.state); });
    co_return text_or_null(std::move(r));
}

asio::awaitable<Result<Reply>> director_notes_set(Ctx& ctx, shell::Call&, const Args& args) {
    auto text = args.req<std::string>("json");
    auto r = co_await run_blocking([&] { return project::director_notes_set(ctx.state, text); });
    co_return status_reply(std::move(r));
}

}  // namespace zuv::app
