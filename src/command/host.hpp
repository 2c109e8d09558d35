// What a command may reach of the application besides its managed state: the asset protocol's grants, the
// windows, the events pushed to the page and the thread that owns the windows. The shell implements them
// (shell::App, shell::AssetScope); modules see only these interfaces.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "command/dialogs.hpp"
#include "lib/result.hpp"

namespace zuv::command {

// The folders (with everything below them) and single files that the page may read through /asset/.
class AssetGrants {
public:
    virtual ~AssetGrants() = default;
    virtual void allow_directory(const std::filesystem::path& dir) = 0;
    virtual void allow_file(const std::filesystem::path& file) = 0;
    virtual void clear() = 0;
    // True when the path, resolved (links and "..") lies in an allowed folder or is an allowed file.
    virtual bool is_allowed(const std::filesystem::path& path) const = 0;
};

// A window of the application as the backend sees it. Headless runs use shell::VirtualWindow; the desktop
// window implements the same operations on the GTK thread.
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
    virtual Status close() = 0;                  // asks: the page receives "close requested" and decides
    virtual Status destroy() = 0;                // ends the window without asking
    virtual Status set_zoom(double factor) = 0;  // the web view's zoom, 1 = 100 %
    // Moves the window with the pointer while its button stays down (the page's drag region).
    virtual Status start_dragging() = 0;
    // Toggles maximise when the window may be maximised (a double click on the drag region).
    virtual Status internal_toggle_maximize() = 0;
};

// The application handle that commands receive as `app`.
class Host {
public:
    virtual ~Host() = default;
    virtual AssetGrants& scope() = 0;
    virtual std::shared_ptr<Window> window(const std::string& label) const = 0;
    // Pushes {event, payload} to every page; a no-op until the server is up.
    virtual void emit(const std::string& event, const nlohmann::json& payload) const = 0;
    // Runs `f` on the thread that owns the windows and dialogs.
    virtual void on_main(std::function<void()> f) const = 0;
    // The native open and save dialogs; never null.
    virtual std::shared_ptr<Dialogs> dialogs() const = 0;
};

// The label of the application's main window.
inline constexpr const char* kMainWindowLabel = "main";

// Brings the window "main" forward: un-minimise, show, focus, in that order, each failure ignored. No such
// window: nothing. Call it on the thread that owns the windows (`app.on_main`).
void main_window_raise(const Host& app);

}  // namespace zuv::command
