// cancel_job {jobId}, set_parallel_jobs {count}: the job registry of AppState.
#pragma once

#include <cstdint>

#include "command/command.hpp"

namespace zuv::state {

boost::asio::awaitable<Result<command::Reply>> cmd_cancel_job(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> cmd_set_parallel_jobs(command::Ctx&, command::Call&,
                                                                     const command::Args&);
uint32_t parallel_jobs_clamp(uint64_t count);  // 1..4

}  // namespace zuv::state
