// The main thread's event loop (GLib's default main context). The desktop window's GTK runs on it; a
// headless run turns the same loop, so built-in commands, dialogs and the opener take one path in both.
#pragma once

#include <functional>

namespace zuv::shell {

class MainLoop {
public:
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Runs until quit(); on the main thread.
    void run();
    // Any thread; a quit before run() makes run() return at once.
    void quit();

    // Runs `f` on the loop's thread: at once when called there, else queued.
    static void post(std::function<void()> f);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace zuv::shell
