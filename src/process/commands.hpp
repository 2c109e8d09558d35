// tools_info: the external tools found.
#pragma once

#include "command/command.hpp"

namespace zuv::process {

boost::asio::awaitable<Result<command::Reply>> cmd_tools_info(command::Ctx&, command::Call&, const command::Args&);

}  // namespace zuv::process
