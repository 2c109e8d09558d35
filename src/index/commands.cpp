// The index commands: thin handlers that read their arguments, then run the query on the blocking pool
// while the open project's lock is held.
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "command/runtime.hpp"
#include "index/commands.hpp"
#include "index/queries.hpp"
#include "index/search.hpp"
#include "index/transcript.hpp"
#include "state/state.hpp"

namespace zuv::index {

using namespace command;

namespace {

using OJson = nlohmann::ordered_json;

// Runs f on the open project's connection with the project lock held; fails "No project is open" first.
template <class F>
Result<OJson> with_project_db(state::AppState& state, F&& f) {
    // The connection is lent to `f` for the length of the call, so `f` must return finished JSON
    // and keep no reference to the database or its statements.
    return state.with_project([&](state::OpenProject& p) -> Result<OJson> { return f(*p.db); });
}

// Carries an error through unchanged and wraps a success as an ordered reply, which keeps the keys
// in the order they were inserted.
Result<Reply> to_reply(Result<OJson> r) {
    if (!r.ok()) return std::move(r).error();
    return ordered_reply(std::move(*r));
}

}  // namespace

// The four database commands share this shape: read the arguments, build a `work` closure, await
// it on the blocking pool, then convert its result with to_reply.
asio::awaitable<Result<Reply>> transcript_get(Ctx& ctx, command::Call&, const Args& args) {
    std::string asset_id = args.req<std::string>("assetId");
    state::AppState& state = ctx.state;
    // The id is captured by value, so the closure owns its string on the pool's thread. The state
    // is captured by reference and must outlive the work.
    auto work = [&state, asset_id]() {
        return with_project_db(state, [&](SQLite::Database& db) -> Result<OJson> {
            ZUV_ASSIGN(auto t, index::transcript_load(db, asset_id));
            // The JSON is built inside the callback too, so a long transcript is serialized on the
            // pool and not on the coroutine's thread.
            return index::transcript_json(t);
        });
    };
    Result<OJson> r = co_await command::run_blocking(std::move(work));
    co_return to_reply(std::move(r));
}

asio::awaitable<Result<Reply>> search_moments(Ctx& ctx, command::Call&, const Args& args) {
    std::string query = args.req<std::string>("query");
    // The optional limit is settled into a plain number before the work is queued, so the closure
    // carries the final value.
    const uint32_t limit = index::search_limit_effective(args.opt<uint32_t>("limit"));
    state::AppState& state = ctx.state;
    auto work = [&state, query, limit]() {
        return with_project_db(state, [&](SQLite::Database& db) -> Result<OJson> {
            ZUV_ASSIGN(auto hits, index::sentences_search(db, query, limit));
            return index::search_hits_json(hits);
        });
    };
    Result<OJson> r = co_await command::run_blocking(std::move(work));
    co_return to_reply(std::move(r));
}

asio::awaitable<Result<Reply>> shots_get(Ctx& ctx, command::Call&, const Args& args) {
    std::string asset_id = args.req<std::string>("assetId");
    state::AppState& state = ctx.state;
    auto work = [&state, asset_id]() {
        return with_project_db(state, [&](SQLite::Database& db) -> Result<OJson> {
            ZUV_ASSIGN(auto rows, index::shots_load(db, asset_id));
            // Starting from an explicit array makes an empty result `[]`; a default JSON value
            // would be null.
            OJson out = OJson::array();
            for (const auto& row : rows) out.push_back(index::shot_row_serialize(row));
            return out;
        });
    };
    Result<OJson> r = co_await command::run_blocking(std::move(work));
    co_return to_reply(std::move(r));
}

asio::awaitable<Result<Reply>> index_status(Ctx& ctx, command::Call&, const Args&) {
    state::AppState& state = ctx.state;
    auto work = [&state]() {
        // Nothing is captured here, as the query covers the whole index and needs just the
        // connection.
        return with_project_db(state, [](SQLite::Database& db) -> Result<OJson> {
            ZUV_ASSIGN(auto list, index::index_status_load(db));
            OJson out = OJson::array();
            for (const auto& s : list) out.push_back(index::index_status_serialize(s));
            return out;
        });
    };
    Result<OJson> r = co_await command::run_blocking(std::move(work));
    co_return to_reply(std::move(r));
}

// Reads a folder instead of the database, so it bypasses with_project_db and to_reply.
asio::awaitable<Result<Reply>> speech_ready_assets(Ctx& ctx, command::Call&, const Args&) {
    // The lock is held only while the folder's path is copied; the listing runs without it.
    Result<std::filesystem::path> root = ctx.state.project_root();
    if (!root.ok()) co_return std::move(root).error();
    std::filesystem::path dir = *root / "speech";
    // The path is copied into the closure, so the listing stays on this folder even if the project
    // changes meanwhile.
    auto work = [dir] { return index::speech_ready_list(dir); };
    std::vector<std::string> names = co_await command::run_blocking(std::move(work));
    // Names keep the order of the list, and an empty list becomes an empty array.
    nlohmann::json out = names;
    co_return json_reply(std::move(out));
}

}  // namespace zuv::index
