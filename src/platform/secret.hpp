// The credential store: secrets kept by the desktop's Secret Service (libsecret). Nothing here ever falls
// back to a plain file.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace zuv::platform {

// The secret stored under the attributes service = `service` and user = `user`, or none when there is no
// such secret, no session bus, no Secret Service, or the store does not answer within `limit` (a locked
// keyring may be waiting on a prompt). Blocks the calling thread for at most `limit`; call it from the
// blocking pool, never from the window's thread or an I/O thread.
std::optional<std::string> secret_lookup(const std::string& service, const std::string& user,
                                         std::chrono::milliseconds limit);

// Why a store failed: the keyring could not be reached at all, or it refused the write.
struct SecretFailure {
    bool unreachable = false;
    std::string text;  // the store's own description
};

// Stores (or replaces) the secret under the same two attributes, labelled `label`. Same blocking rules.
std::optional<SecretFailure> secret_store(const std::string& service, const std::string& user, const std::string& label,
                                          const std::string& secret, std::chrono::milliseconds limit);

// Removes the secret; a missing one, no store and a failure are all ignored.
void secret_clear(const std::string& service, const std::string& user, std::chrono::milliseconds limit);

}  // namespace zuv::platform
