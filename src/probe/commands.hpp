// import_media {paths}: probes the files and grants them.
#pragma once

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> cmd_import_media(Ctx&, Call&, const Args&);

}  // namespace zuv::command
