// settings_load {} → text or null; settings_save {json} → null.
#include "app/handlers.hpp"
#include "settings/settings.hpp"

namespace zuv::app {

boost::asio::awaitable<Result<Reply>> cmd_settings_load(Ctx&, shell::Call&, const Args&) {
    auto r = co_await settings::settings_load();
    if (!r.ok()) co_return std::move(r).error();
    if (!*r) co_return null_reply();
    co_return json_reply(nlohmann::json(std::move(**r)));
}

boost::asio::awaitable<Result<Reply>> cmd_settings_save(Ctx&, shell::Call&, const Args& args) {
    auto json = args.req<std::string>("json");
    auto r = co_await settings::settings_save(std::move(json));
    if (!r.ok()) co_return std::move(r).error();
    co_return null_reply();
}

}  // namespace zuv::app
