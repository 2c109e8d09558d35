// tools_info {} → ToolsInfo.
#include "app/handlers.hpp"
#include "tools/tools.hpp"

namespace zuv::app {

boost::asio::awaitable<Result<Reply>> cmd_tools_info(Ctx&, shell::Call&, const Args&) {
    auto info = co_await tools::tools_info();
    co_return json_reply(nlohmann::json::parse(tools::to_json(info).dump()));
}

}  // namespace zuv::app
