// The motion render sink's commands: start, frame, finish, cancel, exists, and a project image's bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "command/command.hpp"

namespace zuv::command {

boost::asio::awaitable<Result<Reply>> motion_render_start(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> motion_render_frame(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> motion_render_finish(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> motion_render_cancel(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> motion_render_exists(Ctx&, Call&, const Args&);
boost::asio::awaitable<Result<Reply>> motion_image(Ctx&, Call&, const Args&);

// The largest body motion_render_frame takes for these request headers: the frame size of the render its
// "x-job" names; nothing when none runs.
std::optional<uint64_t> motion_frame_body_limit(Ctx&, const std::map<std::string, std::string>& headers);

}  // namespace zuv::command
