/*
 * Turns the account's bridge calls into calls on the auth module, and their results into replies.
 * Sign-in, status and saved status answer with an AuthStatus as ordered JSON; the chat, tool,
 * support and review commands differ only in the path they hand to one shared helper, which posts
 * the `body` argument and returns the platform's answer. Where a step yields a Result, its failure
 * ends the command early. Cancelling is a plain function: it notifies the shared `sign_in_cancel`
 * and replies through the call itself.
 */
#include "auth/commands.hpp"

#include "auth/requests.hpp"
#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "command/co.hpp"
#include "command/runtime.hpp"

using nlohmann::json;

namespace zuv::auth {

namespace {

// The coroutine holds `path` as a bare pointer, which works because each caller passes a string
// literal.
boost::asio::awaitable<Result<Reply>> request(Ctx& ctx, const Args& args, const char* path) {
    json body = args.req<json>("body");
    ZUV_CO_ASSIGN(json answer, co_await platform_request(ctx.auth, path, body));
    co_return command::json_reply(std::move(answer));
}

}  // namespace

boost::asio::awaitable<Result<Reply>> cmd_auth_sign_in(Ctx& ctx, Call&, const Args&) {
    ZUV_CO_ASSIGN(AuthStatus s, co_await auth_sign_in(ctx.app, ctx.auth));
    co_return command::ordered_reply(to_json(s));
}

boost::asio::awaitable<Result<Reply>> cmd_auth_status(Ctx& ctx, Call&, const Args&) {
    ZUV_CO_ASSIGN(AuthStatus s, co_await auth_status(ctx.auth));
    co_return command::ordered_reply(to_json(s));
}

boost::asio::awaitable<Result<Reply>> cmd_auth_sign_out(Ctx& ctx, Call&, const Args&) {
    co_await auth_sign_out(ctx.auth);
    co_return command::null_reply();
}

boost::asio::awaitable<Result<Reply>> cmd_ai_chat(Ctx& ctx, Call&, const Args& args) {
    co_return co_await request(ctx, args, "ai/chat");
}
boost::asio::awaitable<Result<Reply>> cmd_ai_tool(Ctx& ctx, Call&, const Args& args) {
    co_return co_await request(ctx, args, "ai/tools");
}
boost::asio::awaitable<Result<Reply>> cmd_support_send(Ctx& ctx, Call&, const Args& args) {
    co_return co_await request(ctx, args, "support");
}
boost::asio::awaitable<Result<Reply>> cmd_review_send(Ctx& ctx, Call&, const Args& args) {
    co_return co_await request(ctx, args, "reviews");
}

void auth_cancel_now(Ctx& ctx, Call& call) {
    ctx.auth.sign_in_cancel.notify_all();
    call.reply_ok(nullptr);
}

boost::asio::awaitable<Result<Reply>> cmd_auth_saved(Ctx&, Call&, const Args&) {
    // The keyring may take its whole time limit (a locked or stopped one): never on the bridge's thread.
    AuthStatus s = co_await command::run_blocking([] { return auth_status_saved(); });
    co_return command::ordered_reply(to_json(s));
}

}  // namespace zuv::auth
