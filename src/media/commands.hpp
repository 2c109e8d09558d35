// prepare_asset {req, onEvent}: the preparation pipeline of one asset.
#pragma once

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> cmd_prepare_asset(Ctx&, Call&, const Args&);

}  // namespace zuv::command
