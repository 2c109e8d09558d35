// The single-instance guard: the first process listens on a Unix socket in a private folder of the user's
// runtime directory; a second launch hands its arguments and working directory over and ends.
//
// Wire format, one exchange per connection: the launching process writes one line of compact JSON
// {"args": [program path, ...], "cwd": "..."} and the listener answers "ok\n" once it has taken it. The
// listener refuses (closes without reading) a peer whose uid, from SO_PEERCRED, is not its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "lib/result.hpp"

namespace zuv::platform {

struct Launch {
    std::vector<std::string> args;  // program path first
    std::string cwd;
};

std::string encode_launch(const Launch& l);
Result<Launch> decode_launch(const std::string& line);

// $XDG_RUNTIME_DIR/com.talvor.zuv, or /tmp/com.talvor.zuv-<uid> without a runtime directory: created 0700;
// refused when it is a link, not ours, or open to others.
Result<std::filesystem::path> instance_dir();
// The socket for an instance key (letters, digits, ".", "_", "-"; empty: the default instance).
Result<std::filesystem::path> instance_socket(const std::filesystem::path& dir, const std::string& key);

// Whether a connecting peer may hand over: only the same user.
bool peer_allowed(uid_t peer, uid_t self);

enum class HandOver { Delivered, NoInstance };
// Connects and hands the launch over. NoInstance when nobody listens (a stale socket is removed); an error
// when an instance is there but refused or did not answer.
Result<HandOver> hand_over(const std::filesystem::path& socket, const Launch& launch);

class InstanceGuard {
public:
    using OnLaunch = std::function<void(Launch)>;
    // Listens on `socket` (mode 0600). `on_launch` runs on an executor thread for every accepted hand-over.
    static Result<std::unique_ptr<InstanceGuard>> listen(boost::asio::any_io_executor ex,
                                                         const std::filesystem::path& socket, OnLaunch on_launch);
    ~InstanceGuard();
    // Stops listening and removes the socket file (also done by the destructor).
    void close();

    struct Impl;

private:
    explicit InstanceGuard(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace zuv::platform
