// import_media {paths}: probes the files and grants them.
#pragma once

#include "command/command.hpp"

namespace zuv::probe {

boost::asio::awaitable<Result<command::Reply>> cmd_import_media(command::Ctx&, command::Call&, const command::Args&);

}  // namespace zuv::probe
