// The two commands that act on AppState directly.
#include <algorithm>

#include "state/commands.hpp"
#include "state/state.hpp"

namespace zuv::state {

using namespace command;

// cancel_job {jobId} → null: signals the job registered under the id; an unknown id is ignored.
boost::asio::awaitable<Result<Reply>> cmd_cancel_job(Ctx& ctx, command::Call&, const Args& args) {
    auto id = args.req<std::string>("jobId");
    ctx.state.job_cancel(id);
    co_return null_reply();
}

// set_parallel_jobs {count} → null: the limit, clamped to 1..4.
boost::asio::awaitable<Result<Reply>> cmd_set_parallel_jobs(Ctx& ctx, command::Call&, const Args& args) {
    auto count = args.req<uint64_t>("count");
    ctx.state.parallel_limit_set(parallel_jobs_clamp(count));
    co_return null_reply();
}

uint32_t parallel_jobs_clamp(uint64_t count) { return static_cast<uint32_t>(std::clamp<uint64_t>(count, 1, 4)); }

}  // namespace zuv::state
