// system_info {} → SystemInfo; system_usage {} → SystemUsage. Neither fails.
#include "system/commands.hpp"
#include "command/runtime.hpp"
#include "state/state.hpp"
#include "system/monitor.hpp"

namespace zuv::system {

using namespace command;

boost::asio::awaitable<Result<Reply>> cmd_system_info(Ctx& ctx, command::Call&, const Args&) {
    SystemMonitor& m = ctx.monitor;
    nlohmann::ordered_json info = co_await command::run_blocking([&m] { return to_json(m.info()); });
    co_return ordered_reply(std::move(info));
}

boost::asio::awaitable<Result<Reply>> cmd_system_usage(Ctx& ctx, command::Call&, const Args&) {
    SystemMonitor& m = ctx.monitor;
    state::AppState& s = ctx.state;
    auto usage = co_await command::run_blocking([&m, &s] {
        SystemUsage u = m.usage(0);
        u.jobs = s.job_count();  // the registry's lock, after the reader's and the GPU counters'
        return to_json(u);
    });
    co_return ordered_reply(std::move(usage));
}

}  // namespace zuv::system
