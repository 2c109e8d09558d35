// The desktop window: GTK 3 and WebKitGTK on the main thread. This header stays free of GTK; only
// gtk_host.cpp includes it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/context.hpp"
#include "shell/app.hpp"

namespace zuv::shell {

// Opens the display; false when there is none to be had (the run then goes headless).
bool gtk_host_init();

struct GtkHostOptions {
    config::WindowDefinition window;
    std::string url;           // the launch address; handed to the web view only
    std::string probe_socket;  // test hook (--bridge-probe only): scripts for the page, see ARCHITECTURE.md
    // Whether a page is connected to the bridge. While one is, closing the window only asks the page
    // (zuv://close-requested); without one the window closes at once. Unset: always ask.
    std::function<bool()> page_connected;
};

class GtkHost {
public:
    // On the main thread after gtk_host_init: builds and shows the window, registers it with `app` as its
    // window and its dialogs, and loads the URL. `on_destroyed` runs when the window is gone.
    GtkHost(App& app, GtkHostOptions options, std::function<void()> on_destroyed);
    ~GtkHost();
    GtkHost(const GtkHost&) = delete;
    GtkHost& operator=(const GtkHost&) = delete;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zuv::shell
