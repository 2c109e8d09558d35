/*
 * Keeps the windows and the replaceable callbacks of the application behind one mutex. Setters
 * swap a callback under the lock; the methods that use one copy it under the lock and call the
 * copy after releasing it. A callback may therefore call back into App without deadlock, and a
 * call already under way keeps its own copy when the callback is replaced.
 */
#include "shell/app.hpp"

#include <nlohmann/json.hpp>

#include "config/context.hpp"

namespace zuv::shell {

App::App() : dialogs_(std::make_shared<NoDialogs>()) {}

void App::add_window(std::shared_ptr<Window> w) {
    std::lock_guard lk(mu_);
    // A window with the same label is replaced. The pointer must not be null, since its label is
    // the key.
    windows_[w->label()] = std::move(w);
}

// The caller shares ownership, so the window outlives a remove_window that happens meanwhile.
std::shared_ptr<Window> App::window(const std::string& label) const {
    std::lock_guard lk(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

void App::remove_window(const std::string& label) {
    std::lock_guard lk(mu_);
    windows_.erase(label);
}

void App::emit(const std::string& event, const nlohmann::json& payload) const {
    std::function<void(const std::string&, const nlohmann::json&)> f;
    {
        std::lock_guard lk(mu_);
        f = emitter_;
    }
    // Without an emitter the event is dropped, not queued for later.
    if (f) f(event, payload);
}

void App::set_emitter(std::function<void(const std::string&, const nlohmann::json&)> f) {
    std::lock_guard lk(mu_);
    emitter_ = std::move(f);
}

void App::on_main(std::function<void()> f) const {
    std::function<void(std::function<void()>)> runner;
    {
        std::lock_guard lk(mu_);
        runner = main_runner_;
    }
    if (runner)
        runner(std::move(f));
    else
        f();
}

void App::set_main_runner(std::function<void(std::function<void()>)> runner) {
    std::lock_guard lk(mu_);
    main_runner_ = std::move(runner);
}

std::shared_ptr<Dialogs> App::dialogs() const {
    std::lock_guard lk(mu_);
    return dialogs_;
}

void App::set_dialogs(std::shared_ptr<Dialogs> d) {
    std::lock_guard lk(mu_);
    // A null argument puts NoDialogs back, which keeps dialogs() from ever returning null.
    dialogs_ = d ? std::move(d) : std::make_shared<NoDialogs>();
}

bool App::restart() const {
    std::function<void()> f;
    {
        std::lock_guard lk(mu_);
        f = restart_;
    }
    if (!f) return false;
    f();
    // True means the callback was called, not that a restart has taken place.
    return true;
}

void App::set_restart(std::function<void()> f) {
    std::lock_guard lk(mu_);
    restart_ = std::move(f);
}

bool App::updater_handle(const command::CallPtr& call) const {
    std::function<bool(const command::CallPtr&)> f;
    {
        std::lock_guard lk(mu_);
        f = updater_;
    }
    return f && f(call);
}

void App::set_updater(std::function<bool(const command::CallPtr&)> f) {
    std::lock_guard lk(mu_);
    updater_ = std::move(f);
}

void App::set_deep_link_handler(std::function<void(const std::vector<std::string>&)> f) {
    std::lock_guard lk(mu_);
    deep_link_ = std::move(f);
}

bool App::deliver_deep_links(const std::vector<std::string>& args) const {
    std::function<void(const std::vector<std::string>&)> f;
    {
        std::lock_guard lk(mu_);
        f = deep_link_;
    }
    if (!f) return false;
    for (const auto& a : args)
        if (is_deep_link(a)) {
            // The handler gets the whole list, once, even when several arguments are links.
            f(args);
            return true;
        }
    return false;
}

bool is_deep_link(const std::string& arg) {
    std::string scheme = config::kDeepLinkScheme;
    // The length check also keeps the index in range. With the scheme "zuv", "zuv:" passes and
    // "zuvx:1" fails, as its fourth character is not a colon.
    if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(arg[i])) != scheme[i]) return false;
    return true;
}

// string_view compares the characters; comparing the bare constants could compare addresses.
static_assert(std::string_view(config::kMainWindow) == std::string_view(command::kMainWindowLabel));

void main_window_raise(App& app) { command::main_window_raise(app); }

}  // namespace zuv::shell
