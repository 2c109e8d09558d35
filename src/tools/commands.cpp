// tools_info {} → ToolsInfo.
#include "app/handlers.hpp"
#include "tools/tools.hpp"

namespace zuv::app {

// The context, call and arguments are unused: the answer rests on tools_info() alone.
boost::asio::awaitable<Result<Reply>> cmd_tools_info(Ctx&, shell::Call&, const Args&) {
    auto info = co_await tools::tools_info();
    co_return ordered_reply(tools::to_json(info));
}

}  // namespace zuv::app
