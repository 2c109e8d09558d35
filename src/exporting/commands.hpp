// The export commands: the export target, its extension, the save dialog, encoder detection, the run.
#pragma once

#include "command/command.hpp"

namespace zuv::exporting {

// Answers only once the run has ended; until then progress goes out on the call's "onProgress"
// channel. "parts" and "soundWindows" may be left out.
boost::asio::awaitable<Result<command::Reply>> export_start(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> export_target(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> export_target_extension(command::Ctx&, command::Call&,
                                                                       const command::Args&);
boost::asio::awaitable<Result<command::Reply>> export_pick_path(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> detect_encoders(command::Ctx&, command::Call&, const command::Args&);
// Reads the running export under `export_mu`, so the job, target and progress belong to the same
// run.
boost::asio::awaitable<Result<command::Reply>> export_running(command::Ctx&, command::Call&, const command::Args&);
// False when no target is chosen, and also when the file can't be examined.
boost::asio::awaitable<Result<command::Reply>> export_target_exists(command::Ctx&, command::Call&,
                                                                    const command::Args&);

}  // namespace zuv::exporting
