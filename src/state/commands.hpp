// cancel_job {jobId}, set_parallel_jobs {count}: the job registry of AppState.
#pragma once

#include <cstdint>

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> cmd_cancel_job(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_set_parallel_jobs(Ctx&, Call&, const Args&);
uint32_t parallel_jobs_clamp(uint64_t count);  // 1..4

}  // namespace zuv::command
