// The motion render sink's commands: start, frame, finish, cancel, exists, and a project image's bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "command/command.hpp"

namespace zuv::motion {

boost::asio::awaitable<Result<command::Reply>> motion_render_start(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> motion_render_frame(command::Ctx&, command::Call&, const command::Args&);
boost::asio::awaitable<Result<command::Reply>> motion_render_finish(command::Ctx&, command::Call&,
                                                                    const command::Args&);
boost::asio::awaitable<Result<command::Reply>> motion_render_cancel(command::Ctx&, command::Call&,
                                                                    const command::Args&);
boost::asio::awaitable<Result<command::Reply>> motion_render_exists(command::Ctx&, command::Call&,
                                                                    const command::Args&);
boost::asio::awaitable<Result<command::Reply>> motion_image(command::Ctx&, command::Call&, const command::Args&);

// The largest body motion_render_frame takes for these request headers: the frame size of the render its
// "x-job" names; nothing when none runs.
std::optional<uint64_t> motion_frame_body_limit(command::Ctx&, const std::map<std::string, std::string>& headers);

}  // namespace zuv::motion
