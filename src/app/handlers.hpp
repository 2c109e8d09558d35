// The handlers the table names, gathered from their modules.
#pragma once

#include "app/command.hpp"

namespace zuv::app {

// Answered inline by the dispatcher.
void inline_auth_cancel(Ctx& ctx, shell::Call& call);
void inline_auth_saved(Ctx& ctx, shell::Call& call);

// index (src/index/commands.cpp)
boost::asio::awaitable<Result<Reply>> transcript_get(Ctx& ctx, shell::Call& call, const Args& args);
boost::asio::awaitable<Result<Reply>> search_moments(Ctx& ctx, shell::Call& call, const Args& args);
boost::asio::awaitable<Result<Reply>> shots_get(Ctx& ctx, shell::Call& call, const Args& args);
boost::asio::awaitable<Result<Reply>> index_status(Ctx& ctx, shell::Call& call, const Args& args);
boost::asio::awaitable<Result<Reply>> speech_ready_assets(Ctx& ctx, shell::Call& call, const Args& args);

}  // namespace zuv::app
