// The command dispatcher: the table of the 55 command names and how each call is run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "command/command.hpp"

namespace zuv::app {

using command::Args;
using command::Ctx;
using command::Handler;
using command::Reply;

// Answered inline by the dispatcher, on the calling thread.
void inline_auth_cancel(Ctx& ctx, command::Call& call);

// The largest raw body a command takes for these request headers; nothing: no limit of its own.
using BodyLimit = std::optional<uint64_t> (*)(Ctx&, const std::map<std::string, std::string>& headers);

struct CommandEntry {
    std::string_view name;
    Handler handler;  // null: not built yet
    BodyLimit body_limit = nullptr;
};

// Starts one command's coroutine on a strand of its own over `ex` (the bridge's context: started in place on
// the thread that read the call, see Threads and locks in ARCHITECTURE.md).
// The operands of `||` and `&&` inside a command are spawned on the command's own executor, and Asio's
// parallel groups keep their cancellation slots unguarded: operands resumed at once on two threads
// corrupt them (the sign-in's callback listener crashed so under load). Commands still run side by side.
void spawn_command(boost::asio::any_io_executor ex, boost::asio::awaitable<void> work);

// Every command of the bridge, in table order.
const std::vector<CommandEntry>& command_table();

class Dispatcher {
public:
    Dispatcher(boost::asio::any_io_executor ex, Ctx ctx) : ex_(std::move(ex)), ctx_(ctx) {}

    // Handles the call when its name is in the table (true); false leaves it to the caller.
    bool invoke_handler(const command::CallPtr& call);

    // The body limit of the named command for a binary message's headers (ServerOptions::body_limit).
    std::optional<uint64_t> body_limit(const std::string& cmd, const std::map<std::string, std::string>& headers);

    Ctx& ctx() { return ctx_; }

private:
    boost::asio::any_io_executor ex_;
    Ctx ctx_;
};

}  // namespace zuv::app
