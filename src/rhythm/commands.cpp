#include "rhythm/commands.hpp"

#include <mutex>

#include "command/runtime.hpp"
#include "rhythm/store.hpp"
#include "state/state.hpp"

namespace zuv::rhythm {

Result<nlohmann::ordered_json> rhythm_get_reply(state::AppState& state, const std::string& asset_id) {
    Result<std::optional<Rhythm>> loaded = state.with_project(
        [&](state::OpenProject& p) -> Result<std::optional<Rhythm>> { return rhythm_load(*p.db, asset_id); });
    if (!loaded.ok()) return std::move(loaded).error();
    return rhythm_reply(*loaded);
}

using namespace command;

boost::asio::awaitable<Result<Reply>> rhythm_get(Ctx& ctx, command::Call&, const Args& args) {
    std::string asset_id = args.req<std::string>("assetId");
    state::AppState& state = ctx.state;
    // The lock may be held by a long index write; wait for it off the command threads. The closure only
    // borrows: run_blocking must not be handed a closure that owns memory (see the rhythm step).
    Result<nlohmann::ordered_json> reply =
        co_await command::run_blocking([&state, &asset_id] { return rhythm_get_reply(state, asset_id); });
    if (!reply.ok()) co_return std::move(reply).error();
    co_return ordered_reply(std::move(reply).value());
}

}  // namespace zuv::rhythm
