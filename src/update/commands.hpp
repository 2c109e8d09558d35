// The updater's built-in commands, which the shell hands over after its permission check:
//
//   plugin:updater|check {timeout?: ms}            → {rid, version, currentVersion, body, date} or null
//   plugin:updater|download_and_install {rid, onEvent: channel, timeout?: ms}
//                                                  → null once the new program is in place; onEvent gets
//                                                    {"event":"Started","data":{"contentLength"}},
//                                                    {"event":"Progress","data":{"chunkLength"}} …,
//                                                    {"event":"Finished"}
//
// `rid` names the update the last check offered. One install runs at a time.
#pragma once

#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "command/call.hpp"
#include "update/updater.hpp"

namespace zuv::update {

class Updater {
public:
    // `program`: the installed program an update replaces. `base`: the platform server's address.
    Updater(boost::asio::any_io_executor ex, std::filesystem::path program, std::string base,
            Trust trust = update_trust());

    // Answers the call (later, from a task of its own) when it is one of the updater's commands; false for
    // any other name.
    bool handle(const command::CallPtr& call);

    struct Shared;

private:
    boost::asio::any_io_executor ex_;
    std::shared_ptr<Shared> s_;
};

}  // namespace zuv::update
