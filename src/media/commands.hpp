// prepare_asset {req, onEvent}: the preparation pipeline of one asset.
#pragma once

#include "command/command.hpp"

namespace zuv::media {

boost::asio::awaitable<Result<command::Reply>> cmd_prepare_asset(command::Ctx&, command::Call&, const command::Args&);

}  // namespace zuv::media
