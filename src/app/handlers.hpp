// The handlers the table names, gathered from their modules.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "app/command.hpp"

namespace zuv::app {

// Answered inline by the dispatcher.
void inline_auth_cancel(Ctx& ctx, shell::Call& call);
void inline_auth_saved(Ctx& ctx, shell::Call& call);

// Application core.
boost::asio::awaitable<Result<Reply>> cmd_cancel_job(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_set_parallel_jobs(Ctx&, shell::Call&, const Args&);
uint32_t parallel_jobs_clamp(uint64_t count);  // 1..4
boost::asio::awaitable<Result<Reply>> cmd_tools_info(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_settings_load(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_settings_save(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_system_info(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_system_usage(Ctx&, shell::Call&, const Args&);

// rhythm (src/rhythm/command.cpp)
boost::asio::awaitable<Result<Reply>> rhythm_get(Ctx& ctx, shell::Call& call, const Args& args);

// Media pipeline.
boost::asio::awaitable<Result<Reply>> cmd_import_media(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_prepare_asset(Ctx&, shell::Call&, const Args&);

}  // namespace zuv::app
