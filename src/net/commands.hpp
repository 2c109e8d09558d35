// The web image download command.
#pragma once

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> download_image(Ctx&, Call&, const Args&);

}  // namespace zuv::command
