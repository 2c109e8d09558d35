// The credential store: secrets kept by the desktop's Secret Service (libsecret). Nothing here ever falls
// back to a plain file.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace zuv::platform {

// Zuv's items are found by their schema's name ("xdg:schema") and the attributes service and user together;
// an item of another schema under the same service and user is never read, and is removed by the next store
// or clear.

// The secret stored under service = `service` and user = `user` (the newest, should there be two), or none
// when there is no such secret, no session bus, no Secret Service, or the store does not answer within `limit` (a
// locked keyring may be waiting on a prompt). Blocks the calling thread for at most `limit`; call it from the blocking
// pool, never from the window's thread or an I/O thread.
std::optional<std::string> secret_lookup(const std::string& service, const std::string& user,
                                         std::chrono::milliseconds limit);

// Why a store failed: the keyring could not be reached at all, or it refused the write.
struct SecretFailure {
    bool unreachable = false;
    std::string text;  // the store's own description
};

// Stores the secret: into the item a lookup finds (any second one removed), else into a new item of the
// default collection labelled `label`. Same blocking rules.
std::optional<SecretFailure> secret_store(const std::string& service, const std::string& user, const std::string& label,
                                          const std::string& secret, std::chrono::milliseconds limit);

// Removes the secret and any stray item; a missing one, no store and a failure are all ignored.
void secret_clear(const std::string& service, const std::string& user, std::chrono::milliseconds limit);

}  // namespace zuv::platform
