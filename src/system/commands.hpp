// system_info, system_usage: the machine and the process.
#pragma once

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> cmd_system_info(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_system_usage(Ctx&, Call&, const Args&);

}  // namespace zuv::command
