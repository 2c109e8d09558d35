/*
 * Brings the main window forward through the Window interface, when there is one.
 */
#include "command/host.hpp"

namespace zuv::command {

void main_window_raise(const Host& app) {
    auto w = app.window(kMainWindowLabel);
    if (!w) return;
    (void)w->unminimize();
    (void)w->show();
    (void)w->set_focus();
}

}  // namespace zuv::command
