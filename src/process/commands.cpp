// tools_info {} → ToolsInfo.
#include "process/commands.hpp"
#include "process/tools.hpp"

namespace zuv::process {

using namespace command;

// Context, call and arguments go unused; what tools_info() finds goes straight to to_json, with no
// error branch here.
boost::asio::awaitable<Result<Reply>> cmd_tools_info(Ctx&, command::Call&, const Args&) {
    auto info = co_await process::tools_info();
    co_return ordered_reply(process::to_json(info));
}

}  // namespace zuv::process
