// system_info {} → SystemInfo; system_usage {} → SystemUsage. Neither fails.
#include "app/handlers.hpp"
#include "app/runtime.hpp"
#include "state/state.hpp"
#include "system/monitor.hpp"

namespace zuv::app {

// The reply is a nlohmann::json, whose objects keep their keys sorted; the key order of the Part lives in
// to_json (ordered) and is lost on the bridge.
boost::asio::awaitable<Result<Reply>> cmd_system_info(Ctx& ctx, shell::Call&, const Args&) {
    SystemMonitor& m = ctx.monitor;
    auto info = co_await run_blocking([&m] { return to_json(m.info()).dump(); });
    co_return json_reply(nlohmann::json::parse(info));
}

boost::asio::awaitable<Result<Reply>> cmd_system_usage(Ctx& ctx, shell::Call&, const Args&) {
    SystemMonitor& m = ctx.monitor;
    AppState& s = ctx.state;
    auto usage = co_await run_blocking([&m, &s] {
        SystemUsage u = m.usage(0);
        u.jobs = s.job_count();  // the registry's lock, after the reader's and the GPU counters'
        return to_json(u).dump();
    });
    co_return json_reply(nlohmann::json::parse(usage));
}

}  // namespace zuv::app
