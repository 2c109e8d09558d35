// The speech commands: the catalogue, installing and removal of an installed component, transcription of an asset.
#pragma once

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> cmd_transcribe_asset(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_asr_status(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_asr_remove(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_asr_install(Ctx&, Call&, const Args&);

}  // namespace zuv::command
