// The index's read commands: transcripts, search, shots, index status, speech-ready assets.
#pragma once

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> transcript_get(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> search_moments(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> shots_get(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> index_status(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> speech_ready_assets(Ctx&, Call&, const Args&);

}  // namespace zuv::command
