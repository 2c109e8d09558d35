// settings_load, settings_save: settings.json in the configuration folder.
#pragma once

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> cmd_settings_load(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_settings_save(Ctx&, Call&, const Args&);

}  // namespace zuv::command
