// The export commands: the export target, its extension, the save dialog, encoder detection, the run.
#pragma once

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> export_start(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> export_target(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> export_target_extension(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> export_pick_path(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> detect_encoders(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> export_running(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> export_target_exists(Ctx&, Call&, const Args&);

}  // namespace zuv::command
