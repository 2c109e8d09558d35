// The shared application state every command reaches.
#pragma once

namespace zuv {

struct AppState {
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
};

}  // namespace zuv
