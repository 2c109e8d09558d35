// The window interface (command/host.hpp) and the window of a headless run.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "command/host.hpp"
#include "lib/result.hpp"

namespace zuv::shell {

using command::Window;

// The window of a headless run: it only remembers its state.
class VirtualWindow : public Window {
public:
    explicit VirtualWindow(std::string label) : label_(std::move(label)) {}
    // The label is set by the constructor and changed by no method, so it is read without the
    // lock.
    std::string label() const override { return label_; }
    Status unminimize() override {
        return set([&] { minimized_ = false; });
    }
    Status show() override {
        return set([&] { visible_ = true; });
    }
    Status set_focus() override {
        return set([&] { focused_ = true; });
    }
    // Both fields change under one lock. unminimize() clears only minimized_, so after minimize()
    // and unminimize() focused() stays false until set_focus().
    Status minimize() override {
        return set([&] {
            minimized_ = true;
            focused_ = false;
        });
    }
    Status toggle_maximize() override {
        return set([&] { maximized_ = !maximized_; });
    }
    Result<bool> is_maximized() override {
        std::lock_guard lk(mu_);
        return maximized_;
    }
    Result<bool> is_fullscreen() override {
        std::lock_guard lk(mu_);
        return fullscreen_;
    }
    Status set_fullscreen(bool on) override {
        return set([&] { fullscreen_ = on; });
    }
    Status close() override {
        // The callback is copied under the lock and called after it is released: mu_ is not
        // recursive, so a callback that called visible() or destroy() would otherwise deadlock.
        // The copy also stays valid if another thread replaces the callback meanwhile.
        std::function<void()> f;
        {
            std::lock_guard lk(mu_);
            close_requested_ = true;
            f = on_close_requested_;
        }
        if (f) f();
        return {};
    }
    // The state is set before the callback runs, so the callback already sees destroyed() true and
    // visible() false. A second call runs it again.
    Status destroy() override {
        std::function<void()> f;
        {
            std::lock_guard lk(mu_);
            destroyed_ = true;
            visible_ = false;
            f = on_destroyed_;
        }
        if (f) f();
        return {};
    }
    Status set_zoom(double factor) override {
        return set([&] { zoom_ = factor; });
    }
    Status start_dragging() override { return {}; }
    Status internal_toggle_maximize() override { return toggle_maximize(); }

    // What close() does besides remembering it: the run sends "close requested" to the page.
    void on_close_requested(std::function<void()> f) {
        // Replaces any earlier callback; an empty one means close() only records the request.
        std::lock_guard lk(mu_);
        on_close_requested_ = std::move(f);
    }
    // What destroy() does besides remembering it: a headless run ends, as the desktop window's does.
    void on_destroyed(std::function<void()> f) {
        std::lock_guard lk(mu_);
        on_destroyed_ = std::move(f);
    }

    bool minimized() const {
        std::lock_guard lk(mu_);
        return minimized_;
    }
    bool visible() const {
        std::lock_guard lk(mu_);
        return visible_;
    }
    bool focused() const {
        std::lock_guard lk(mu_);
        return focused_;
    }
    bool destroyed() const {
        std::lock_guard lk(mu_);
        return destroyed_;
    }
    double zoom() const {
        std::lock_guard lk(mu_);
        return zoom_;
    }

private:
    // Runs `f` with mu_ held, so `f` may only touch fields: a call from it to a locking method
    // would deadlock. A toggle reads and writes in one hold, so two at once from false end at
    // false.
    template <class F>
    Status set(F f) {
        std::lock_guard lk(mu_);
        f();
        return {};
    }
    // Mutable so that the const getters can lock it.
    mutable std::mutex mu_;
    std::string label_;
    bool minimized_ = false, visible_ = true, focused_ = true, maximized_ = false, fullscreen_ = false;
    bool close_requested_ = false, destroyed_ = false;
    double zoom_ = 1;
    std::function<void()> on_close_requested_;
    std::function<void()> on_destroyed_;
};

}  // namespace zuv::shell
