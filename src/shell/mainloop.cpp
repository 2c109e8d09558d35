/*
 * Runs the GLib loop on the default context and lets other threads hand it work through post().
 * quit() uses post() too, so g_main_loop_quit runs on the thread that owns the context, while
 * quit_early covers a quit() that comes before run().
 */
#include "shell/mainloop.hpp"

#include <glib.h>

#include <atomic>

namespace zuv::shell {

struct MainLoop::Impl {
    GMainLoop* loop = nullptr;
    std::atomic<bool> quit_early{false};
};

MainLoop::MainLoop() : impl_(new Impl) { impl_->loop = g_main_loop_new(nullptr, FALSE); }

MainLoop::~MainLoop() {
    g_main_loop_unref(impl_->loop);
    delete impl_;
}

void MainLoop::run() {
    if (impl_->quit_early) return;
    g_main_loop_run(impl_->loop);
}

void MainLoop::quit() {
    impl_->quit_early = true;
    GMainLoop* loop = impl_->loop;
    // The queued callback may outlive this MainLoop, so it holds its own reference and captures
    // loop instead of this.
    g_main_loop_ref(loop);
    post([loop] {
        g_main_loop_quit(loop);
        g_main_loop_unref(loop);
    });
}

void MainLoop::post(std::function<void()> f) {
    GMainContext* ctx = g_main_context_default();
    if (g_main_context_is_owner(ctx)) {
        f();
        return;
    }
    // Always queued (never run on the calling thread, even before the loop has started).
    auto* fn = new std::function<void()>(std::move(f));
    GSource* src = g_idle_source_new();
    // Raised from the lower idle default, so posted work does not wait behind ordinary events.
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        src,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(src, ctx);
    g_source_unref(src);
}

}  // namespace zuv::shell
