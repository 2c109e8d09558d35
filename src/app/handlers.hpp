// The handlers the table names, gathered from their modules.
#pragma once

#include "app/command.hpp"

namespace zuv::app {

// Answered inline by the dispatcher.
void inline_auth_cancel(Ctx& ctx, shell::Call& call);
void inline_auth_saved(Ctx& ctx, shell::Call& call);

// Media pipeline.
boost::asio::awaitable<Result<Reply>> cmd_import_media(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_prepare_asset(Ctx&, shell::Call&, const Args&);

}  // namespace zuv::app
