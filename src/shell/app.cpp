#include "shell/app.hpp"

#include <nlohmann/json.hpp>

namespace zuv::shell {

void App::add_window(std::shared_ptr<Window> w) {
    std::lock_guard lk(mu_);
    windows_[w->label()] = std::move(w);
}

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
    if (f) f(event, payload);
}

void App::set_emitter(std::function<void(const std::string&, const nlohmann::json&)> f) {
    std::lock_guard lk(mu_);
    emitter_ = std::move(f);
}

void main_window_raise(App& app) {
    auto w = app.window("main");
    if (!w) return;
    (void)w->unminimize();
    (void)w->show();
    (void)w->set_focus();
}

}  // namespace zuv::shell
