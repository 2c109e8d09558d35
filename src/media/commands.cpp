// prepare_asset {req: PrepareRequest, onEvent: channel} → null.
#include "media/commands.hpp"
#include "media/prepare.hpp"

namespace zuv::media {

using namespace command;

boost::asio::awaitable<Result<Reply>> cmd_prepare_asset(Ctx& ctx, command::Call&, const Args& args) {
    media::PrepareRequest req = media::prepare_request_read(args);
    auto channel = args.channel("onEvent");
    // prepare_asset takes req and channel by reference; both live in this coroutine's frame, which
    // stays alive until the awaited preparation has finished.
    Status done = co_await media::prepare_asset(ctx.state, req, channel);
    if (!done.ok()) co_return std::move(done).error();
    co_return null_reply();
}

}  // namespace zuv::media
