// rhythm_get: the interface's read of an asset's rhythm.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "command/command.hpp"
#include "lib/result.hpp"

namespace zuv {

struct AppState;

// The stored rhythm of the asset as its JSON reply (null when there is none), its keys in the fixed order.
// Fails with "No project is open" without a project. Takes the open project's lock for the load only.
Result<nlohmann::ordered_json> rhythm_get_reply(AppState& state, const std::string& asset_id);

namespace command {

boost::asio::awaitable<Result<Reply>> rhythm_get(Ctx&, Call&, const Args&);

}  // namespace command
}  // namespace zuv
