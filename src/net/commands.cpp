// download_image {url} → the saved picture's path. The work is in download.cpp, on the blocking pool.
#include "net/commands.hpp"

#include "command/runtime.hpp"
#include "lib/text.hpp"
#include "net/download.hpp"

namespace zuv::net {

using namespace command;

boost::asio::awaitable<Result<Reply>> download_image(Ctx& ctx, Call&, const Args& args) {
    auto url = args.req<std::string>("url");
    auto r = co_await command::run_blocking([&] { return net::download_image(ctx.state, url); });
    if (!r.ok()) co_return std::move(r).error();
    co_return json_reply(nlohmann::json(path_text(*r)));
}

}  // namespace zuv::net
