// The account's commands: auth_sign_in, auth_status, auth_saved, auth_sign_out, and the platform requests
// ai_chat, ai_tool, support_send, review_send ({body}); auth_cancel is answered by the dispatcher without a
// task of its own.
#pragma once

#include "command/command.hpp"

namespace zuv::auth {

using command::Args;
using command::Call;
using command::Ctx;
using command::Reply;

boost::asio::awaitable<Result<Reply>> cmd_auth_sign_in(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_auth_status(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_auth_sign_out(Ctx&, Call&, const Args&);
// The saved session's status from the credential store alone (at most its 3 s limit, on the blocking pool);
// no network call.
boost::asio::awaitable<Result<Reply>> cmd_auth_saved(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_ai_chat(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_ai_tool(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_support_send(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_review_send(Ctx&, Call&, const Args&);

// Wakes every waiting sign-in; answers null at once.
void auth_cancel_now(Ctx& ctx, Call& call);

}  // namespace zuv::auth
