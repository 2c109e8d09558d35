// import_media {paths: [text]} → [ImportItem].
#include "probe/commands.hpp"
#include "probe/import.hpp"

namespace zuv::probe {

using namespace command;

// Only a failure of the whole import becomes the command's error; a file that could not be probed
// still comes back as an item carrying its own error text.
boost::asio::awaitable<Result<Reply>> cmd_import_media(Ctx& ctx, command::Call&, const Args& args) {
    auto paths = args.req<std::vector<std::string>>("paths");
    auto items = co_await probe::import_media(ctx.state, ctx.app.scope(), paths);
    if (!items.ok()) co_return std::move(items).error();
    // An explicit array makes an import of no paths answer [] rather than null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : *items) out.push_back(probe::to_json(item));
    co_return ordered_reply(std::move(out));
}

}  // namespace zuv::probe
