// The desktop window: GTK 3 and WebKitGTK on the main thread. This header stays free of GTK.
//
// gtk_host.cpp, the only file that includes GTK and WebKitGTK, is built as a module of its own (zuv_window)
// and carried inside the executable; window_module.cpp loads it on the first gtk_host_init(), so a headless
// run never maps a GTK or WebKitGTK library. The module calls back into the executable (App, MainLoop, the
// opener), whose zuv:: symbols are exported for it (cmake/window_exports.list).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/context.hpp"
#include "lib/result.hpp"
#include "shell/app.hpp"

namespace zuv::shell {

// Loads the window module (once) and opens the display: false when there is no display to be had (the run
// then goes headless); an error when the module cannot be loaded. Main thread only.
Result<bool> gtk_host_init();

// The environment the toolkit and the web view's helpers start with, set while the process has no other
// thread (the environment cannot be changed safely beside threads that read it): before gtk_host_preload.
void gtk_host_environment();

// Loads the window module (once) without opening anything: safe on any thread, so the toolkit's libraries
// can load while the main thread goes on with the start. gtk_host_init then waits for the same load and
// reports its failure.
void gtk_host_preload();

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

// What the window module hands the executable: its one exported function, kWindowModuleEntry, answers this
// table. Module and executable come from the same build, so the types on both sides are the same.
struct WindowModuleEntry {
    bool (*init)();
    std::shared_ptr<GtkHost::Impl> (*open)(App& app, GtkHostOptions options, std::function<void()> on_destroyed);
    void (*close)(GtkHost::Impl& impl);
};
inline constexpr const char* kWindowModuleEntry = "zuv_window_module_entry";

}  // namespace zuv::shell
