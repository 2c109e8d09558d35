/*
 * Finds a call's name in the command table and runs its handler as a coroutine that turns the
 * outcome into one reply. invoke_handler only starts that work, so true means the call was taken
 * on, not that it is finished. The running coroutine refers to the dispatcher's context, so the
 * dispatcher must outlive its commands.
 */
#include "app/dispatch.hpp"

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

namespace asio = boost::asio;

namespace zuv::app {

namespace {

asio::awaitable<void> run_command(Ctx& ctx, command::CallPtr call, Handler handler) {
    std::optional<Result<Reply>> result;
    std::string failure;
    // Handlers convert their arguments inside their own bodies, so an ArgError can come from the
    // await as well as from the Args constructor. Its catch must precede the one for
    // std::exception, its base, or a bad argument would be logged as an unexpected failure.
    try {
        Args args(*call);
        result.emplace(co_await handler(ctx, *call, args));
    } catch (const command::ArgError& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        spdlog::error("command {} threw: {}", call->cmd(), e.what());
        failure = "The command " + call->cmd() + " failed unexpectedly: " + e.what();
    }
    if (!result) {
        call->reply_err(failure);
        co_return;
    }
    if (!result->ok()) {
        call->reply_err(app_error_display(result->error()));
        co_return;
    }
    auto& reply = result->value();
    if (auto* bytes = std::get_if<command::Bytes>(&reply))
        call->reply_raw(std::move(*bytes));
    else if (auto* ordered = std::get_if<nlohmann::ordered_json>(&reply))
        call->reply_ok_text(ordered->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    else
        call->reply_ok(std::get<nlohmann::json>(reply));
}

}  // namespace

// Nothing waits for the detached work, so it has to send its own reply.
void spawn_command(asio::any_io_executor ex, asio::awaitable<void> work) {
    asio::co_spawn(asio::make_strand(std::move(ex)), std::move(work), asio::detached);
}

bool Dispatcher::invoke_handler(const command::CallPtr& call) {
    const auto& name = call->cmd();
    const CommandEntry* entry = nullptr;
    for (const auto& e : command_table())
        if (e.name == name) {
            entry = &e;
            break;
        }
    if (!entry) return false;

    // This one answers at once on the calling thread.
    if (name == "auth_cancel") {
        // Comes before the null-handler test, so this command's entry needs no handler.
        inline_auth_cancel(ctx_, *call);
        return true;
    }
    if (!entry->handler) {
        call->reply_err(std::string(name) + " is not available yet");
        return true;
    }
    spawn_command(ex_, run_command(ctx_, call, entry->handler));
    return true;
}

std::optional<uint64_t> Dispatcher::body_limit(const std::string& cmd,
                                               const std::map<std::string, std::string>& headers) {
    // No limit results from an unknown name, an entry without a limit function, or that function
    // answering none.
    for (const auto& e : command_table())
        if (e.name == cmd) return e.body_limit ? e.body_limit(ctx_, headers) : std::nullopt;
    return std::nullopt;
}

}  // namespace zuv::app
