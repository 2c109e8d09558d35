// settings_load, settings_save: settings.json in the configuration folder.
#pragma once

#include "command/command.hpp"

namespace zuv::settings {

boost::asio::awaitable<Result<command::Reply>> cmd_settings_load(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> cmd_settings_save(command::Ctx&, command::Call&, const command::Args&);

}  // namespace zuv::settings
