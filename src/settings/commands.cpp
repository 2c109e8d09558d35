// settings_load {} → text or null; settings_save {json} → null.
#include "settings/commands.hpp"
#include "settings/settings.hpp"

namespace zuv::settings {

using namespace command;

boost::asio::awaitable<Result<Reply>> cmd_settings_load(Ctx&, command::Call&, const Args&) {
    auto r = co_await settings::settings_load();
    if (!r.ok()) co_return std::move(r).error();
    // The Result is already checked; *r is the optional inside it, empty when there is no settings
    // file. An existing but empty file is still answered as text.
    if (!*r) co_return null_reply();
    // Sent as a JSON string, not parsed into an object.
    co_return json_reply(nlohmann::json(std::move(**r)));
}

boost::asio::awaitable<Result<Reply>> cmd_settings_save(Ctx&, command::Call&, const Args& args) {
    auto json = args.req<std::string>("json");
    auto r = co_await settings::settings_save(std::move(json));
    if (!r.ok()) co_return std::move(r).error();
    co_return null_reply();
}

}  // namespace zuv::settings
