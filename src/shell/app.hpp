// The application handle that commands receive as `app`: windows, the asset-protocol scope, and the
// events pushed to the page.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "shell/scope.hpp"
#include "shell/window.hpp"

namespace zuv::shell {

class App {
public:
    AssetScope& scope() { return scope_; }

    void add_window(std::shared_ptr<Window> w);
    std::shared_ptr<Window> window(const std::string& label) const;
    void remove_window(const std::string& label);

    // Pushes {event, payload} to every page; a no-op until the server is up.
    void emit(const std::string& event, const nlohmann::json& payload) const;
    void set_emitter(std::function<void(const std::string&, const nlohmann::json&)> f);

private:
    AssetScope scope_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Window>> windows_;
    std::function<void(const std::string&, const nlohmann::json&)> emitter_;
};

// Brings the window "main" forward: un-minimise, show, focus, each failure ignored. No window: nothing.
void main_window_raise(App& app);

}  // namespace zuv::shell
