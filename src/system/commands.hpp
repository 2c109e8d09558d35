// system_info, system_usage: the machine and the process.
#pragma once

#include "command/command.hpp"

namespace zuv::system {

boost::asio::awaitable<Result<command::Reply>> cmd_system_info(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> cmd_system_usage(command::Ctx&, command::Call&, const command::Args&);

}  // namespace zuv::system
