#include "rhythm/command.hpp"

#include <mutex>

#include "app/handlers.hpp"
#include "app/runtime.hpp"
#include "rhythm/store.hpp"
#include "state/state.hpp"

namespace zuv {

Result<nlohmann::ordered_json> rhythm_get_reply(AppState& state, const std::string& asset_id) {
    Result<std::optional<Rhythm>> loaded = [&]() -> Result<std::optional<Rhythm>> {
        std::lock_guard lk(state.project_mu);
        if (!state.project || !state.project->db) return AppError::message("No project is open");
        return rhythm_load(*state.project->db, asset_id);
    }();
    if (!loaded.ok()) return std::move(loaded).error();
    // An ordered value keeps the reply's keys as rhythm_json writes them.
    return nlohmann::ordered_json::parse(rhythm_json(*loaded));
}

namespace app {

boost::asio::awaitable<Result<Reply>> rhythm_get(Ctx& ctx, shell::Call&, const Args& args) {
    std::string asset_id = args.req<std::string>("assetId");
    AppState& state = ctx.state;
    // The lock may be held by a long index write; wait for it off the command threads. The closure only
    // borrows: run_blocking must not be handed a closure that owns memory (see the rhythm step).
    Result<nlohmann::ordered_json> reply =
        co_await run_blocking([&state, &asset_id] { return rhythm_get_reply(state, asset_id); });
    if (!reply.ok()) co_return std::move(reply).error();
    co_return ordered_reply(std::move(reply).value());
}

}  // namespace app
}  // namespace zuv
