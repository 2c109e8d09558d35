// prepare_asset {req: PrepareRequest, onEvent: channel} → null.
#include "app/handlers.hpp"
#include "media/prepare.hpp"

namespace zuv::app {

boost::asio::awaitable<Result<Reply>> cmd_prepare_asset(Ctx& ctx, shell::Call& call, const Args& args) {
    auto raw = args.req<nlohmann::json>("req");
    auto channel = args.channel("onEvent");
    auto req = media::prepare_request_parse(raw);
    if (!req.ok())
        throw ArgError("invalid args `req` for command `" + call.cmd() + "`: " + req.error().detail());
    Status done = co_await media::prepare_asset(ctx.state, std::move(req).value(), channel);
    if (!done.ok()) co_return std::move(done).error();
    co_return null_reply();
}

}  // namespace zuv::app
