// The handlers the table names, gathered from their modules.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/command.hpp"

namespace zuv::app {

// Answered inline by the dispatcher.
void inline_auth_cancel(Ctx& ctx, shell::Call& call);
void inline_auth_saved(Ctx& ctx, shell::Call& call);

// rhythm (src/rhythm/command.cpp)
boost::asio::awaitable<Result<Reply>> rhythm_get(Ctx& ctx, shell::Call& call, const Args& args);

}  // namespace zuv::app
