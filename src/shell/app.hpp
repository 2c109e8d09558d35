// The application handle that commands receive as `app`: windows, the asset-protocol scope, the events
// pushed to the page, the native dialogs, and the thread that owns the windows.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "command/call.hpp"
#include "command/host.hpp"
#include "shell/dialogs.hpp"
#include "shell/scope.hpp"
#include "shell/window.hpp"

namespace zuv::shell {

class App : public command::Host {
public:
    App();

    AssetScope& scope() override { return scope_; }

    void add_window(std::shared_ptr<Window> w);
    std::shared_ptr<Window> window(const std::string& label) const override;
    void remove_window(const std::string& label);

    // Pushes {event, payload} to every page; a no-op until the server is up.
    void emit(const std::string& event, const nlohmann::json& payload) const override;
    void set_emitter(std::function<void(const std::string&, const nlohmann::json&)> f);

    // Runs `f` on the thread that owns the windows and dialogs (the GTK thread, or the main loop of a
    // headless run). Without a runner `f` runs at once on the calling thread.
    void on_main(std::function<void()> f) const override;
    void set_main_runner(std::function<void(std::function<void()>)> runner);

    // The native open and save dialogs. Never null: until set, every dialog fails saying why.
    std::shared_ptr<Dialogs> dialogs() const override;
    void set_dialogs(std::shared_ptr<Dialogs> d);

    // Asks for the running process to be replaced by a fresh start with the same arguments (after the run
    // ends as on quit); false when no restart is set up.
    bool restart() const;
    void set_restart(std::function<void()> f);

    // The updater's built-in commands ("plugin:updater|…"), handed in by start-up: true when it answers the
    // call. Without one (or for a name it does not know) the call is not answered and false is returned.
    bool updater_handle(const command::CallPtr& call) const;
    void set_updater(std::function<bool(const command::CallPtr&)> f);

    // The deep-link handler: receives the argument list of a launch that holds a "zuv:" link.
    void set_deep_link_handler(std::function<void(const std::vector<std::string>&)> f);
    // Hands the arguments to the handler when one is registered and a link of the scheme is among them;
    // true when it did.
    bool deliver_deep_links(const std::vector<std::string>& args) const;

private:
    AssetScope scope_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Window>> windows_;
    std::function<void(const std::string&, const nlohmann::json&)> emitter_;
    std::function<void(std::function<void()>)> main_runner_;
    std::shared_ptr<Dialogs> dialogs_;
    std::function<void()> restart_;
    std::function<bool(const command::CallPtr&)> updater_;
    std::function<void(const std::vector<std::string>&)> deep_link_;
};

// Brings the window "main" forward: un-minimise, show, focus, each failure ignored. No window: nothing.
void main_window_raise(App& app);

// True when the argument is a link of the application's scheme ("zuv:…", letter case of the scheme ignored).
bool is_deep_link(const std::string& arg);

}  // namespace zuv::shell
