// rhythm_get: the interface's read of an asset's rhythm.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "command/command.hpp"
#include "lib/result.hpp"

namespace zuv::state {
struct AppState;
}  // namespace zuv::state

namespace zuv::rhythm {

// The stored rhythm of the asset as its JSON reply (null when there is none), its keys in the fixed order.
// Fails with "No project is open" without a project. Takes the open project's lock for the load only.
Result<nlohmann::ordered_json> rhythm_get_reply(state::AppState& state, const std::string& asset_id);

boost::asio::awaitable<Result<command::Reply>> rhythm_get(command::Ctx&, command::Call&, const command::Args&);

}  // namespace zuv::rhythm
