// The shell's built-in commands, "plugin:<component>|<command>": window control, web-view zoom, native
// dialogs, the opener and process restart. They are answered here, before the dispatcher, after the
// permission check (config/grants.hpp: "Command <name> not allowed by ACL"), each on the thread that owns the
// windows (App::on_main). A granted name that is not built here is left to the dispatcher ("not found").
//
//   plugin:window|minimize, toggle_maximize, internal_toggle_maximize, close, destroy, start_dragging
//                                                  → null
//   plugin:window|is_maximized, is_fullscreen      → bool
//   plugin:window|set_fullscreen {value: bool}     → null
//   plugin:webview|set_webview_zoom {value: number > 0}
//                                                  → null
//   plugin:dialog|open {options: {directory?, multiple?, filters?: [{name, extensions}], title?, defaultPath?}}
//                                                  → path, list of paths (multiple) or null (cancelled)
//   plugin:dialog|save {options: {title?, defaultPath?, filters?}} → path or null
//   plugin:opener|open_url {url}                   → null; only http, https, mailto and tel
//   plugin:opener|reveal_item_in_dir {path}        → null
//   plugin:process|restart                         → the process starts again with its arguments
//
// The updater's commands ("plugin:updater|…", src/update) go, after the same permission check, to the updater
// that start-up hands to App (App::set_updater); without one they answer "<name> is not available yet".
#pragma once

#include "shell/app.hpp"
#include "shell/wire.hpp"

namespace zuv::shell {

// True when the call was a built-in command (it is then answered, now or later); false leaves it to the caller.
bool builtin_handle(App& app, const CallPtr& call);

}  // namespace zuv::shell
