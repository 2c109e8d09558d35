// tools_info: the external tools found.
#pragma once

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> cmd_tools_info(Ctx&, Call&, const Args&);

}  // namespace zuv::command
