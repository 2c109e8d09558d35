// The project store's commands: the project, its files, the recent list and the Director's chats and notes.
#pragma once

#include "command/command.hpp"

namespace zuv::project {

// All handlers share this signature. They are lazy coroutines taking references, so nothing runs
// until the result is awaited, and the context, call and arguments must outlive that wait.
boost::asio::awaitable<Result<command::Reply>> project_open(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> project_create(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> project_close(command::Ctx&, command::Call&, const command::Args&);
// Takes the document as text together with its version and the operation log entries, so that one
// call carries all three.
boost::asio::awaitable<Result<command::Reply>> project_save(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> project_save_as(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> project_rename(command::Ctx&, command::Call&, const command::Args&);
// Replies with raw bytes instead of JSON, and refuses a path that resolves outside the open
// project's root.
boost::asio::awaitable<Result<command::Reply>> read_project_file(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> recent_projects(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> recent_clear(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> director_chats_list(command::Ctx&, command::Call&, const command::Args&);
// Replies with the saved runs as a JSON string, or null when the id is unknown.
boost::asio::awaitable<Result<command::Reply>> director_chat_get(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> director_chat_save(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> director_chat_delete(command::Ctx&, command::Call&,
                                                                    const command::Args&);
// Replies null until notes have been saved for this project.
boost::asio::awaitable<Result<command::Reply>> director_notes_get(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> director_notes_set(command::Ctx&, command::Call&, const command::Args&);

}  // namespace zuv::project
