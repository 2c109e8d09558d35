// A window of the application as the backend sees it. Headless runs use VirtualWindow; the desktop
// window implements the same operations on the GTK thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "lib/result.hpp"

namespace zuv::shell {

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual Status unminimize() = 0;
    virtual Status show() = 0;
    virtual Status set_focus() = 0;
    virtual Status minimize() = 0;
    virtual Status toggle_maximize() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Status set_fullscreen(bool on) = 0;
    virtual Status close() = 0;    // asks: the page receives "close requested" and decides
    virtual Status destroy() = 0;  // ends the window without asking
    virtual Status set_zoom(double factor) = 0;  // the web view's zoom, 1 = 100 %
    // Moves the window with the pointer while its button stays down (the page's drag region).
    virtual Status start_dragging() = 0;
    // Toggles maximise when the window may be maximised (a double click on the drag region).
    virtual Status internal_toggle_maximize() = 0;
};

// The window of a headless run: it only remembers its state.
class VirtualWindow : public Window {
public:
    explicit VirtualWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    Status unminimize() override { return set([&] { minimized_ = false; }); }
    Status show() override { return set([&] { visible_ = true; }); }
    Status set_focus() override { return set([&] { focused_ = true; }); }
    Status minimize() override { return set([&] { minimized_ = true; focused_ = false; }); }
    Status toggle_maximize() override { return set([&] { maximized_ = !maximized_; }); }
    Result<bool> is_maximized() override { std::lock_guard lk(mu_); return maximized_; }
    Result<bool> is_fullscreen() override { std::lock_guard lk(mu_); return fullscreen_; }
    Status set_fullscreen(bool on) override { return set([&] { fullscreen_ = on; }); }
    Status close() override {
        std::function<void()> f;
        {
            std::lock_guard lk(mu_);
            close_requested_ = true;
            f = on_close_requested_;
        }
        if (f) f();
        return {};
    }
    Status destroy() override { return set([&] { destroyed_ = true; visible_ = false; }); }
    Status set_zoom(double factor) override { return set([&] { zoom_ = factor; }); }
    Status start_dragging() override { return {}; }
    Status internal_toggle_maximize() override { return toggle_maximize(); }

    // What close() does besides remembering it: the run sends "close requested" to the page.
    void on_close_requested(std::function<void()> f) { std::lock_guard lk(mu_); on_close_requested_ = std::move(f); }

    bool minimized() const { std::lock_guard lk(mu_); return minimized_; }
    bool visible() const { std::lock_guard lk(mu_); return visible_; }
    bool focused() const { std::lock_guard lk(mu_); return focused_; }
    bool destroyed() const { std::lock_guard lk(mu_); return destroyed_; }
    double zoom() const { std::lock_guard lk(mu_); return zoom_; }

private:
    template <class F>
    Status set(F f) {
        std::lock_guard lk(mu_);
        f();
        return {};
    }
    mutable std::mutex mu_;
    std::string label_;
    bool minimized_ = false, visible_ = true, focused_ = true, maximized_ = false, fullscreen_ = false;
    bool close_requested_ = false, destroyed_ = false;
    double zoom_ = 1;
    std::function<void()> on_close_requested_;
};

}  // namespace zuv::shell
