// The web image download command.
#pragma once

#include "command/command.hpp"

namespace zuv::net {

boost::asio::awaitable<Result<command::Reply>> download_image(command::Ctx&, command::Call&, const command::Args&);

}  // namespace zuv::net
