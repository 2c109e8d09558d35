// The handlers the table names, gathered from their modules.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "app/command.hpp"

namespace zuv::app {

// Answered inline by the dispatcher.
void inline_auth_cancel(Ctx& ctx, shell::Call& call);
// Has neither Args nor a Result, so it does not fit the Handler type; an answer can only go out
// through the call.
void inline_auth_saved(Ctx& ctx, shell::Call& call);

// Application core.
boost::asio::awaitable<Result<Reply>> cmd_cancel_job(Ctx&, shell::Call&, const Args&);
// The shared signature is the Handler type of the command table; a function that departs from it
// cannot be stored in an entry.
boost::asio::awaitable<Result<Reply>> cmd_set_parallel_jobs(Ctx&, shell::Call&, const Args&);
// The parameter is 64 bits wide so that a huge count arrives whole: narrowed to 32 bits first,
// 4294967297 would turn into 1.
uint32_t parallel_jobs_clamp(uint64_t count);  // 1..4
// The dispatcher matches the name string in the table entry, not the function's name, so the cmd_
// prefix has no effect on lookup.
boost::asio::awaitable<Result<Reply>> cmd_tools_info(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_settings_load(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_settings_save(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_system_info(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> cmd_system_usage(Ctx&, shell::Call&, const Args&);
// project store (src/project/commands.cpp)
boost::asio::awaitable<Result<Reply>> project_open(Ctx&, shell::Call&, const Args&);
// The context, call and arguments come by reference and last until the handler's coroutine ends.
// Work that goes on after that needs its own hold on what it uses.
boost::asio::awaitable<Result<Reply>> project_create(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> project_close(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> project_save(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> project_save_as(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> project_rename(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> read_project_file(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> recent_projects(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> recent_clear(Ctx&, shell::Call&, const Args&);
// Expected failures belong in the returned Result, whose error text is sent as it is. A thrown
// exception other than ArgError is logged and answered as an unexpected failure.
boost::asio::awaitable<Result<Reply>> director_chats_list(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_chat_get(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_chat_save(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_chat_delete(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_notes_get(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_notes_set(Ctx&, shell::Call&, const Args&);
// index (src/index/commands.cpp)
boost::asio::awaitable<Result<Reply>> transcript_get(Ctx& ctx, shell::Call& call, const Args& args);
// Other commands can run while a handler is suspended, so state reached through the context may
// have changed after a co_await.
boost::asio::awaitable<Result<Reply>> search_moments(Ctx& ctx, shell::Call& call, const Args& args);
boost::asio::awaitable<Result<Reply>> shots_get(Ctx& ctx, shell::Call& call, const Args& args);
boost::asio::awaitable<Result<Reply>> index_status(Ctx& ctx, shell::Call& call, const Args& args);
boost::asio::awaitable<Result<Reply>> speech_ready_assets(Ctx& ctx, shell::Call& call, const Args& args);

// rhythm (src/rhythm/command.cpp)
boost::asio::awaitable<Result<Reply>> rhythm_get(Ctx& ctx, shell::Call& call, const Args& args);

// Media pipeline.
boost::asio::awaitable<Result<Reply>> cmd_import_media(Ctx&, shell::Call&, const Args&);
// The application runs commands on the bridge's single thread, so a handler that blocks there
// holds up the pages' connections and the other commands.
boost::asio::awaitable<Result<Reply>> cmd_prepare_asset(Ctx&, shell::Call&, const Args&);

// Export (src/export/commands.cpp).
boost::asio::awaitable<Result<Reply>> export_start(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> export_target(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> export_target_extension(Ctx&, shell::Call&, const Args&);
boost::asio::awaitable<Result<Reply>> export_pick_path(Ctx&, shell::Call&, const Args&);
// Calling a handler only creates its coroutine; the body runs once the result is awaited.
boost::asio::awaitable<Result<Reply>> detect_encoders(Ctx&, shell::Call&, const Args&);

}  // namespace zuv::app
