// Sign-in state: the refresh lock, the cached access token and the pending sign-in's cancel signal.
#pragma once

namespace zuv {

struct AuthState {
    AuthState() = default;
    AuthState(const AuthState&) = delete;
    AuthState& operator=(const AuthState&) = delete;
};

}  // namespace zuv
