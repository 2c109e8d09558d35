// The speech commands: thin handlers that read their arguments and hand the work to the asr module, the
// file-system work on the blocking pool.
//   asr_status {} → [AsrCatalogItem × 4]
//   asr_remove {id} → null
//   asr_install {id, onProgress: channel of {done, total}} → null
//   transcribe_asset {req: TranscribeRequest, onProgress: channel} → TranscribeResult
#include <string>
#include <utility>

#include "asr/catalogue.hpp"
#include "asr/commands.hpp"
#include "asr/install.hpp"
#include "asr/transcribe.hpp"
#include "command/runtime.hpp"

namespace zuv::asr {

using namespace command;

asio::awaitable<Result<Reply>> cmd_asr_status(Ctx&, Call&, const Args&) {
    auto listing = [] { return asr::asr_status(); };
    std::vector<asr::AsrCatalogItem> items = co_await command::run_blocking(std::move(listing));
    co_return ordered_reply(asr::to_json(items));
}

asio::awaitable<Result<Reply>> cmd_asr_remove(Ctx&, Call&, const Args& args) {
    const std::string id = args.req<std::string>("id");
    auto removing = [&id] { return asr::asr_remove(id); };
    Status done = co_await command::run_blocking(std::move(removing));
    if (!done.ok()) co_return std::move(done).error();
    co_return null_reply();
}

asio::awaitable<Result<Reply>> cmd_asr_install(Ctx& ctx, Call&, const Args& args) {
    const std::string id = args.req<std::string>("id");
    auto channel = args.channel("onProgress");
    Status done = co_await asr::asr_install(ctx.state, id, channel);
    if (!done.ok()) co_return std::move(done).error();
    co_return null_reply();
}

asio::awaitable<Result<Reply>> cmd_transcribe_asset(Ctx& ctx, Call&, const Args& args) {
    const asr::TranscribeRequest req = asr::transcribe_request_read(args);
    auto channel = args.channel("onProgress");
    const asr::TranscribeEnv env;
    Result<asr::TranscribeResult> r = co_await asr::transcribe_asset(ctx.state, req, channel, env);
    if (!r.ok()) co_return std::move(r).error();
    co_return ordered_reply(asr::to_json(*r));
}

}  // namespace zuv::asr
