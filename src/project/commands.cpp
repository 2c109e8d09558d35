// The project store's command handlers: arguments first, then the plain operation on the blocking pool.
#include "project/commands.hpp"
#include "command/runtime.hpp"
#include "project/director.hpp"
#include "project/files.hpp"
#include "project/recent.hpp"
#include "project/store.hpp"
#include "state/state.hpp"

using nlohmann::json;

namespace zuv::project {

using namespace command;

namespace asio = boost::asio;
using namespace zuv::project;

namespace {

// The `ops` argument: a list of entries, each an object with the three texts or a list of exactly three.
std::vector<OpLogEntry> read_ops(const Args& args) {
    std::vector<OpLogEntry> out;
    // Entries keep the order they arrive in. The field names listed here must match those read in
    // the loop body, and the values are pushed in the order of OpLogEntry's members.
    for (const ArgRecord& e : args.records("ops", "an operation log entry", {"label", "source", "opsJson"}))
        out.push_back({e.req<std::string>("label"), e.req<std::string>("source"), e.req<std::string>("opsJson")});
    return out;
}

// The outer Result says whether the read worked, the inner optional whether anything was stored: a
// failure becomes the error, an absence a JSON null. A stored text is wrapped as a JSON string and
// not parsed, so a saved [1] goes out as the string "[1]" and the receiver has to parse it again.
Result<Reply> text_or_null(Result<std::optional<std::string>> r) {
    if (!r.ok()) return std::move(r).error();
    return Reply(*r ? json(**r) : json(nullptr));
}

// For operations that succeed without a value: success turns into the null reply, a failure passes
// through unchanged.
Result<Reply> status_reply(Status s) {
    if (!s.ok()) return std::move(s).error();
    return null_reply();
}

}  // namespace

// The inner call's argument list selects the plain operation of the same name, not this handler.
// The lambda borrows `parent` and `name` from the coroutine frame, so they must stay alive until
// the blocking work ends; every handler here that captures by reference depends on this.
asio::awaitable<Result<Reply>> project_create(Ctx& ctx, command::Call&, const Args& args) {
    auto parent = args.req<std::string>("parentDir");
    auto name = args.req<std::string>("name");
    auto r = co_await command::run_blocking(
        [&] { return project::project_create(ctx.app.scope(), ctx.state, parent, name); });
    if (!r.ok()) co_return std::move(r).error();
    co_return ordered_reply(to_json(*r));
}

asio::awaitable<Result<Reply>> project_open(Ctx& ctx, command::Call&, const Args& args) {
    auto dir = args.req<std::string>("dir");
    auto r = co_await command::run_blocking([&] { return project::project_open(ctx.app.scope(), ctx.state, dir); });
    if (!r.ok()) co_return std::move(r).error();
    co_return ordered_reply(to_json(*r));
}

asio::awaitable<Result<Reply>> project_close(Ctx& ctx, command::Call&, const Args&) {
    // The lambda hands nothing back, so the null reply says only that the close has returned.
    co_await command::run_blocking([&] { project::project_close(ctx.state); });
    co_return null_reply();
}

asio::awaitable<Result<Reply>> project_save(Ctx& ctx, command::Call&, const Args& args) {
    auto doc = args.req<std::string>("docJson");
    auto version = args.req<int64_t>("version");
    // Built before the hop to the pool, so the blocking work receives finished values and does not
    // touch `args`.
    auto ops = read_ops(args);
    auto r = co_await command::run_blocking([&] { return project::project_save(ctx.state, doc, version, ops); });
    co_return status_reply(std::move(r));
}

// Answers the new folder's path as a plain JSON string. The open project stays the original one:
// the copy is written beside it and the state is not switched over, so a caller that wants to work
// in the copy has to open it.
asio::awaitable<Result<Reply>> project_save_as(Ctx& ctx, command::Call&, const Args& args) {
    auto parent = args.req<std::string>("parentDir");
    auto name = args.req<std::string>("name");
    auto r = co_await command::run_blocking([&] { return project::project_save_as(ctx.state, parent, name); });
    if (!r.ok()) co_return std::move(r).error();
    co_return json_reply(json(*r));
}

// Only the stored name and the recent list change; the folder keeps its place on disk, so the path
// in the reply is the same as before.
asio::awaitable<Result<Reply>> project_rename(Ctx& ctx, command::Call&, const Args& args) {
    auto name = args.req<std::string>("name");
    auto r = co_await command::run_blocking([&] { return project::project_rename(ctx.state, name); });
    if (!r.ok()) co_return std::move(r).error();
    co_return ordered_reply(to_json(*r));
}

asio::awaitable<Result<Reply>> read_project_file(Ctx& ctx, command::Call&, const Args& args) {
    // Should be absolute: a relative path is resolved against the process's working folder, not
    // the project's root, and is then refused if it lands outside the project.
    auto path = args.req<std::string>("path");
    auto r = co_await command::run_blocking([&] { return project::read_project_file(ctx.state, path); });
    if (!r.ok()) co_return std::move(r).error();
    // The file's bytes are moved into a binary reply, which spares a second copy of a large file.
    co_return Reply(command::Bytes(std::move(*r)));
}

asio::awaitable<Result<Reply>> recent_projects(Ctx&, command::Call&, const Args&) {
    // Needs no open project, hence no use of the context; the list comes back without an error
    // case to check.
    auto list = co_await command::run_blocking([] { return project::recent_projects(); });
    co_return ordered_reply(to_json(list));
}

asio::awaitable<Result<Reply>> recent_clear(Ctx&, command::Call&, const Args&) {
    auto r = co_await command::run_blocking([] { return project::recent_clear(); });
    co_return status_reply(std::move(r));
}

asio::awaitable<Result<Reply>> director_chats_list(Ctx& ctx, command::Call&, const Args&) {
    auto r = co_await command::run_blocking([&] { return project::director_chats_list(ctx.state); });
    if (!r.ok()) co_return std::move(r).error();
    co_return ordered_reply(to_json(*r));
}

// An id with no saved chat answers null, while a malformed id is an error.
asio::awaitable<Result<Reply>> director_chat_get(Ctx& ctx, command::Call&, const Args& args) {
    auto id = args.req<std::string>("id");
    auto r = co_await command::run_blocking([&] { return project::director_chat_get(ctx.state, id); });
    co_return text_or_null(std::move(r));
}

asio::awaitable<Result<Reply>> director_chat_save(Ctx& ctx, command::Call&, const Args& args) {
    auto id = args.req<std::string>("id");
    auto title = args.req<std::string>("title");
    auto runs = args.req<std::string>("runs");
    auto r = co_await command::run_blocking([&] { return project::director_chat_save(ctx.state, id, title, runs); });
    co_return status_reply(std::move(r));
}

asio::awaitable<Result<Reply>> director_chat_delete(Ctx& ctx, command::Call&, const Args& args) {
    auto id = args.req<std::string>("id");
    auto r = co_await command::run_blocking([&] { return project::director_chat_delete(ctx.state, id); });
    co_return status_reply(std::move(r));
}

asio::awaitable<Result<Reply>> director_notes_get(Ctx& ctx, command::Call&, const Args&) {
    auto r = co_await command::run_blocking([&] { return project::director_notes_get(ctx.state); });
    co_return text_or_null(std::move(r));
}

asio::awaitable<Result<Reply>> director_notes_set(Ctx& ctx, command::Call&, const Args& args) {
    // The argument is called "json" on the wire and stays unparsed text here; its size and
    // validity are checked by the operation itself.
    auto text = args.req<std::string>("json");
    auto r = co_await command::run_blocking([&] { return project::director_notes_set(ctx.state, text); });
    co_return status_reply(std::move(r));
}

}  // namespace zuv::project
