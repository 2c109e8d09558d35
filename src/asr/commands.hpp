// The speech commands: the catalogue, installing and removal of an installed component, transcription of an asset.
#pragma once

#include "command/command.hpp"

namespace zuv::asr {

boost::asio::awaitable<Result<command::Reply>> cmd_transcribe_asset(command::Ctx&, command::Call&,
                                                                    const command::Args&);
boost::asio::awaitable<Result<command::Reply>> cmd_asr_status(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> cmd_asr_remove(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> cmd_asr_install(command::Ctx&, command::Call&, const command::Args&);

}  // namespace zuv::asr
