// The index's read commands: transcripts, search, shots, index status, speech-ready assets.
#pragma once

#include "command/command.hpp"

namespace zuv::index {

// Needs `assetId`; the query and the JSON building run on the blocking pool.
boost::asio::awaitable<Result<command::Reply>> transcript_get(command::Ctx&, command::Call&, const command::Args&);
// Needs `query`; `limit` may be left out.
boost::asio::awaitable<Result<command::Reply>> search_moments(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> shots_get(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> index_status(command::Ctx&, command::Call&, const command::Args&);
// Lists the project's `speech` folder; the four above query the project's database under its lock.
boost::asio::awaitable<Result<command::Reply>> speech_ready_assets(command::Ctx&, command::Call&, const command::Args&);

}  // namespace zuv::index
