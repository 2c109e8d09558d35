// The project store's commands: the project, its files, the recent list and the Director's chats and notes.
#pragma once

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> project_open(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> project_create(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> project_close(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> project_save(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> project_save_as(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> project_rename(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> read_project_file(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> recent_projects(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> recent_clear(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_chats_list(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_chat_get(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_chat_save(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_chat_delete(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_notes_get(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> director_notes_set(Ctx&, Call&, const Args&);

}  // namespace zuv::command
