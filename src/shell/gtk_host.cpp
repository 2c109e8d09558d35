/*
 * Shows the desktop window with GTK 3 and WebKitGTK and implements both the Window and the Dialogs
 * interface on one object. Window methods may be called from other threads: they run on the GTK
 * thread and wait, while dialogs are posted there and answer through a callback. GTK signals come
 * back through static handlers that receive the object as `data` and pass events to the App. The
 * module entry must be used in order: initialise GTK, open the window, close it. Once the window
 * is destroyed, `win` and `view` are null and later requests get an error.
 */
#include "shell/gtk_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cmath>
#include <future>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "platform/folders.hpp"
#include "platform/graphics.hpp"
#include "shell/mainloop.hpp"
#include "shell/opener.hpp"

using nlohmann::json;

namespace zuv::shell {

namespace {

// Runs `f` on the GTK thread and waits for its answer (at once when already there).
template <class R, class F>
R on_gtk(F f) {
    // Without this shortcut a call from the GTK thread would wait for a task that the same thread
    // has yet to run, and would hang.
    if (g_main_context_is_owner(g_main_context_default())) return f();
    // Shared between the waiting caller and the posted task, so the promise lives until both are
    // done with it.
    auto p = std::make_shared<std::promise<R>>();
    auto fut = p->get_future();
    MainLoop::post([p, f]() mutable { p->set_value(f()); });
    // Blocks until the main loop runs the task; the loop must therefore be running when another
    // thread calls.
    return fut.get();
}

std::string origin_of(const std::string& url) {
    // scheme://host:port of an http address
    size_t s = url.find("://");
    if (s == std::string::npos) return url;
    size_t e = url.find('/', s + 3);
    return e == std::string::npos ? url : url.substr(0, e);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, f.name.c_str());
        for (const auto& ext : f.extensions) {
            // Handled apart because "*" would otherwise become the pattern "*.*", which hides
            // files without a dot.
            if (ext == "*") {
                gtk_file_filter_add_pattern(ff, "*");
                continue;
            }
            // GTK's patterns are case-sensitive: accept "clip.MP4" for "mp4".
            std::string pat = "*.";
            for (char c : ext) {
                // Each letter becomes a pair in brackets and other characters are kept: "mp4"
                // gives "*.[mM][pP]4". The casts to unsigned char are needed since isalpha is
                // undefined for negative values.
                if (std::isalpha(static_cast<unsigned char>(c))) {
                    pat += '[';
                    pat += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    pat += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    pat += ']';
                } else {
                    pat += c;
                }
            }
            gtk_file_filter_add_pattern(ff, pat.c_str());
        }
        // The filter starts with a floating reference that the chooser takes over, so there is
        // nothing to free here.
        gtk_file_chooser_add_filter(chooser, ff);
    }
}

void set_default_path(GtkFileChooser* chooser, const std::optional<std::string>& p, bool save) {
    if (!p || p->empty()) return;
    std::error_code ec;
    std::filesystem::path path(*p);
    // The error code overload does not throw for an unreadable or missing path; the path then
    // counts as no directory and the next branches decide.
    if (std::filesystem::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (path.is_absolute()) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        // A save dialog gets the name as text to edit, because the file need not exist; an open
        // dialog selects the file. For "/v/a.mp4" both start in "/v".
        if (save)
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        else
            gtk_file_chooser_set_filename(chooser, path.c_str());
    } else if (save) {
        gtk_file_chooser_set_current_name(chooser, p->c_str());
    }
}

bool gtk_init_display() {
    g_set_prgname("zuv");  // the window's class, matched by the desktop entry
    g_set_application_name(config::kProductName);
    // Returns false when no display can be opened, where gtk_init would end the process. The
    // locale line below must stay after this call, which sets the locale.
    const bool ok = gtk_init_check(nullptr, nullptr);
    // GTK takes the user's locale for everything; numbers must stay in the C form, since FFmpeg's arguments
    // and filter graphs are written with printf ("-ss 1.500") and a decimal comma would change what they say.
    std::setlocale(LC_NUMERIC, "C");
    return ok;
}

}  // namespace

// Must be owned by a shared_ptr, because the methods call shared_from_this() to keep the object
// alive in posted tasks. The GTK pointers and the event state below belong to the GTK thread;
// other threads reach them through act, ask, on_gtk or MainLoop::post.
struct GtkHost::Impl : Window, Dialogs, std::enable_shared_from_this<Impl> {
    App& app;
    GtkHostOptions opts;
    std::function<void()> on_destroyed;
    // Null before build() and again after on_destroy; every request tests it first. The pointer
    // holds no reference of its own.
    GtkWidget* win = nullptr;
    WebKitWebView* view = nullptr;
    std::string origin;
    // Kept up to date by on_state, since GTK 3 has no call that asks a window whether it is
    // fullscreen.
    GdkWindowState state = GdkWindowState(0);
    int last_w = 0, last_h = 0;
    // The last button press on the page, for start_dragging.
    guint press_button = 0;
    double press_x = 0, press_y = 0;
    guint32 press_time = 0;
    // True from an accepted file drop until its data arrives, so that on_drag_data can tell that
    // data from data requested by the web view itself.
    bool drop_pending = false;
    GSocketService* probe = nullptr;

    // `origin` is computed from the member opts, not from the parameter that has been moved away.
    // Members are initialised in order of declaration, so opts must stay declared before origin.
    Impl(App& a, GtkHostOptions o, std::function<void()> d)
            : app(a), opts(std::move(o)), on_destroyed(std::move(d)), origin(origin_of(opts.url)) {}

    // ---- Window ---------------------------------------------------------------------------------
    std::string label() const override { return opts.window.label; }

    // Runs `f` on the window, on the GTK thread. The test for a destroyed window happens there
    // too, so the window can't vanish between the test and the use. Success means that GTK took
    // the request; the window manager may carry it out later or refuse it.
    Status act(std::function<void(GtkWindow*)> f) {
        auto self = shared_from_this();
        return on_gtk<Status>([self, f]() -> Status {
            if (!self->win) return AppError::shell("The window " + self->opts.window.label + " is gone");
            f(GTK_WINDOW(self->win));
            return {};
        });
    }
    // The counterpart of act for questions: `f` gets the whole object, so it can read tracked
    // state as well as GTK's.
    Result<bool> ask(std::function<bool(Impl&)> f) {
        auto self = shared_from_this();
        return on_gtk<Result<bool>>([self, f]() -> Result<bool> {
            if (!self->win) return AppError::shell("The window " + self->opts.window.label + " is gone");
            return f(*self);
        });
    }

    Status unminimize() override {
        return act([](GtkWindow* w) { gtk_window_deiconify(w); });
    }
    Status show() override {
        return act([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
    }
    Status set_focus() override {
        return act([](GtkWindow* w) { gtk_window_present(w); });
    }
    Status minimize() override {
        return act([](GtkWindow* w) { gtk_window_iconify(w); });
    }
    Status toggle_maximize() override {
        return act([](GtkWindow* w) {
            if (gtk_window_is_maximized(w))
                gtk_window_unmaximize(w);
            else
                gtk_window_maximize(w);
        });
    }
    Status internal_toggle_maximize() override {
        // Doing nothing counts as success, so the page sees no error for a window that may not be
        // maximized.
        if (!opts.window.resizable || !opts.window.maximizable) return {};
        return toggle_maximize();
    }
    Result<bool> is_maximized() override {
        return ask([](Impl& s) { return gtk_window_is_maximized(GTK_WINDOW(s.win)) != FALSE; });
    }
    Result<bool> is_fullscreen() override {
        return ask([](Impl& s) { return (s.state & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
    }
    Status set_fullscreen(bool on) override {
        return act([on](GtkWindow* w) {
            if (on)
                gtk_window_fullscreen(w);
            else
                gtk_window_unfullscreen(w);
        });
    }
    Status close() override {
        // Asks as the window manager's close button does: a delete event follows and on_delete
        // decides. destroy() below skips that question.
        return act([](GtkWindow* w) { gtk_window_close(w); });
    }
    Status destroy() override {
        return act([](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
    }
    Status set_zoom(double factor) override {
        auto self = shared_from_this();
        return on_gtk<Status>([self, factor]() -> Status {
            // Tests `view` and not `win`, as the zoom belongs to the web view. A factor of 1.5
            // shows the page at 150 %.
            if (!self->view) return AppError::shell("The window " + self->opts.window.label + " is gone");
            webkit_web_view_set_zoom_level(self->view, factor);
            return {};
        });
    }
    Status start_dragging() override {
        auto self = shared_from_this();
        return on_gtk<Status>([self]() -> Status {
            if (!self->win) return AppError::shell("The window " + self->opts.window.label + " is gone");
            // The window manager needs the button, position and time of a real press to take over
            // the pointer. A request that arrives after the release finds zero here and is
            // refused.
            if (!self->press_button) return AppError::shell("No pointer button is down on the window");
            gtk_window_begin_move_drag(GTK_WINDOW(self->win), static_cast<gint>(self->press_button),
                                       static_cast<gint>(self->press_x), static_cast<gint>(self->press_y),
                                       self->press_time);
            return {};
        });
    }

    // ---- Dialogs --------------------------------------------------------------------------------
    struct Pending {
        std::shared_ptr<Impl> self;
        bool multiple = false;
        OpenDone open;
        SaveDone save;
    };

    static void dialog_response(GtkNativeDialog* d, gint response, gpointer data) {
        // Takes ownership of the Pending allocated when the dialog was shown, and frees it on
        // return.
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
        std::vector<std::string> paths;
        // Any other response, such as Cancel or closing the dialog, leaves the list empty, and
        // callers read that as cancelled.
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            // GTK hands over both the strings and the list, so each name is freed after copying
            // and the list after the loop.
            for (GSList* l = files; l; l = l->next) {
                paths.emplace_back(static_cast<char*>(l->data));
                g_free(l->data);
            }
            g_slist_free(files);
        }
        // A native dialog is not owned by GTK as a window is, so the reference from its creation
        // is dropped here. This must come after the file names have been read, because `chooser`
        // is the same object.
        g_object_unref(d);
        if (p->open) {
            p->open(std::move(paths));
        } else if (p->save) {
            if (paths.empty())
                p->save(std::optional<std::string>());
            else
                p->save(std::optional<std::string>(paths.front()));
        }
    }

    void open(const OpenOptions& o, OpenDone done) override {
        auto self = shared_from_this();
        // Posted without waiting, because a dialog stays open as long as the user likes. The
        // options are copied into the task, as the caller's may be gone by then; `mutable` allows
        // `done` to be moved on.
        MainLoop::post([self, o, done = std::move(done)]() mutable {
            if (!self->win) return done(AppError::shell("The window " + self->opts.window.label + " is gone"));
            GtkFileChooserNative* d = gtk_file_chooser_native_new(
                o.title ? o.title->c_str() : (o.directory ? "Choose a folder" : "Open"), GTK_WINDOW(self->win),
                o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
            GtkFileChooser* c = GTK_FILE_CHOOSER(d);
            gtk_file_chooser_set_select_multiple(c, o.multiple);
            // Limits the choice to local files, since the answer is a list of file system paths.
            gtk_file_chooser_set_local_only(c, TRUE);
            add_filters(c, o.filters);
            set_default_path(c, o.default_path, false);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
            // Freed by dialog_response. `done` has been moved in, so it must not be called here
            // any more.
            auto* p = new Pending{self, o.multiple, std::move(done), nullptr};
            g_signal_connect(d, "response", G_CALLBACK(dialog_response), p);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
        });
    }

    void save(const SaveOptions& o, SaveDone done) override {
        auto self = shared_from_this();
        MainLoop::post([self, o, done = std::move(done)]() mutable {
            if (!self->win) return done(AppError::shell("The window " + self->opts.window.label + " is gone"));
            GtkFileChooserNative* d =
                gtk_file_chooser_native_new(o.title ? o.title->c_str() : "Save", GTK_WINDOW(self->win),
                                            GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
            GtkFileChooser* c = GTK_FILE_CHOOSER(d);
            // GTK asks before an existing file is chosen, so the path given to `done` has already
            // been confirmed by the user.
            gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
            gtk_file_chooser_set_local_only(c, TRUE);
            add_filters(c, o.filters);
            set_default_path(c, o.default_path, true);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
            auto* p = new Pending{self, false, nullptr, std::move(done)};
            g_signal_connect(d, "response", G_CALLBACK(dialog_response), p);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
        });
    }

    // ---- events ---------------------------------------------------------------------------------
    void deliver_drop(const std::string& uri_list) {
        auto paths = paths_from_uri_list(uri_list);
        if (paths.empty()) return;
        json payload;
        payload["paths"] = paths;
        app.emit("zuv://drag-drop", payload);
    }

    // Returning TRUE stops GTK's default action, which would destroy the window; FALSE lets it go
    // ahead.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* s = static_cast<Impl*>(data);
        // No page to ask (not loaded yet, its script failed, its socket dropped): the window closes.
        if (s->opts.page_connected && !s->opts.page_connected()) return FALSE;
        // The page decides: it saves what it must and then destroys the window.
        s->app.emit("zuv://close-requested", nullptr);
        return TRUE;
    }
    // Connected to both focus-in and focus-out; the event's `in` field tells which one happened.
    static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
        json p;
        p["focused"] = e->in != 0;
        static_cast<Impl*>(data)->app.emit("zuv://focus", p);
        return FALSE;
    }
    static gboolean on_configure(GtkWidget* w, GdkEventConfigure*, gpointer data) {
        auto* s = static_cast<Impl*>(data);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w), &width, &height);
        // Configure events also come when the window is moved. Comparing with the last size keeps
        // those from the page; the stored size starts at 0 x 0, so the first real size is
        // reported.
        if (width != s->last_w || height != s->last_h) {
            s->last_w = width;
            s->last_h = height;
            json p;
            p["width"] = width;
            p["height"] = height;
            s->app.emit("zuv://resize", p);
        }
        return FALSE;
    }
    static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
        static_cast<Impl*>(data)->state = e->new_window_state;
        return FALSE;
    }
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* s = static_cast<Impl*>(data);
        // Cleared before anything else, so that code called from here already finds the window
        // gone. `view` goes too, because it is a child of the window and is destroyed with it.
        s->win = nullptr;
        s->view = nullptr;
        s->app.remove_window(s->opts.window.label);
        // Runs however the window came to be destroyed, except in teardown, which empties the
        // callback first.
        if (s->on_destroyed) s->on_destroyed();
    }
    static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
        auto* s = static_cast<Impl*>(data);
        // A double click adds further event types after the ordinary presses; those are ignored
        // here.
        if (e->type == GDK_BUTTON_PRESS) {
            s->press_button = e->button;
            // Root coordinates are relative to the screen, as gtk_window_begin_move_drag expects.
            s->press_x = e->x_root;
            s->press_y = e->y_root;
            s->press_time = e->time;
        }
        // FALSE lets the web view handle the click as usual; the press is only noted.
        return FALSE;
    }
    static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
        static_cast<Impl*>(data)->press_button = 0;
        return FALSE;
    }

    // The web view's own menu (Back, Forward, Reload, Inspect) belongs to a browser: it never shows. The page
    // draws its own menus where it has them and cancels the event there, so this only sees the rest.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        // TRUE tells WebKit not to show the menu.
        return TRUE;
    }

    // Files dragged onto the window go to the page as real paths, never to the web view's own handling.
    static bool carries_files(GdkDragContext* ctx) {
        for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
            gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
            bool uri = g_strcmp0(name, "text/uri-list") == 0;
            g_free(name);
            if (uri) return true;
        }
        return false;
    }
    static gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
        if (!carries_files(ctx)) return FALSE;
        // Tells the source that a copy would be accepted here. Without a status the pointer would
        // show no drop and the drop would not be offered.
        gdk_drag_status(ctx, GDK_ACTION_COPY, time);
        g_signal_stop_emission_by_name(w, "drag-motion");
        return TRUE;
    }
    static void on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer) {
        // This signal has no return value, so stopping the emission is the way to keep the web
        // view's handler from seeing it.
        if (carries_files(ctx)) g_signal_stop_emission_by_name(w, "drag-leave");
    }
    static gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
        if (!carries_files(ctx)) return FALSE;
        // Set before the data is requested, because on_drag_data ignores data that arrives without
        // the flag.
        static_cast<Impl*>(data)->drop_pending = true;
        // The answer comes through the "drag-data-received" signal, so the drop is finished there
        // and not here.
        gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
        g_signal_stop_emission_by_name(w, "drag-drop");
        return TRUE;
    }
    static void on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time,
                             gpointer data) {
        auto* s = static_cast<Impl*>(data);
        // Data that the web view asked for itself passes through untouched.
        if (!s->drop_pending) return;
        s->drop_pending = false;
        g_signal_stop_emission_by_name(w, "drag-data-received");
        gchar** uris = gtk_selection_data_get_uris(sel);
        // Joined in the form that deliver_drop reads, one URI per line: A and B become
        // "A\r\nB\r\n". If there are no URIs, the list stays empty and no event is sent.
        std::string list;
        for (gchar** u = uris; u && *u; ++u) {
            list += *u;
            list += "\r\n";
        }
        g_strfreev(uris);
        s->deliver_drop(list);
        // Ends the drag for the source. The FALSE says that its data must not be deleted, since
        // the files were copied by reference and not moved.
        gtk_drag_finish(ctx, TRUE, FALSE, time);
    }

    // Only the application's own pages load in the window; other addresses go to the default browser.
    static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
        auto* s = static_cast<Impl*>(data);
        // Other decisions, such as those about a response, are left to WebKit's default.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* a =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        WebKitURIRequest* r = webkit_navigation_action_get_request(a);
        std::string uri = webkit_uri_request_get_uri(r);
        bool own = uri.rfind(s->origin + "/", 0) == 0 || uri == s->origin || uri == "about:blank";
        // Only navigation inside the view is let through. A request for a new window is stopped
        // even for an own address and goes on to the check below.
        if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        webkit_policy_decision_ignore(d);
        // An address that the check refuses is dropped here without a log line.
        if (check_open_url(uri).ok()) {
            // Captures the address alone and not the host, so the result may come after the window
            // is gone.
            open_url(uri, [uri](Status st) {
                if (!st.ok()) spdlog::warn("{}", st.error().display());
            });
        }
        return TRUE;
    }

    // ---- building -------------------------------------------------------------------------------
    void build() {
        const auto& def = opts.window;
        // GDK wants each channel from 0 to 1: a stored 51 becomes 0.2 and 255 becomes 1.
        GdkRGBA bg{def.background_rgba[0] / 255.0, def.background_rgba[1] / 255.0, def.background_rgba[2] / 255.0,
                   def.background_rgba[3] / 255.0};

        // The window's own background, painted before any page exists.
        GtkCssProvider* css = gtk_css_provider_new();
        std::string rule = "window.zuv-main { background-color: " + def.background + "; }";
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        // The style is added for the whole screen; the class in the rule limits it to windows that
        // carry "zuv-main". The screen holds its own reference, so ours can be dropped.
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);

        win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* w = GTK_WINDOW(win);
        gtk_style_context_add_class(gtk_widget_get_style_context(win), "zuv-main");
        gtk_window_set_title(w, def.title.c_str());
        gtk_window_set_default_size(w, static_cast<gint>(def.width), static_cast<gint>(def.height));
        GdkGeometry geo{};
        geo.min_width = static_cast<gint>(def.min_width);
        geo.min_height = static_cast<gint>(def.min_height);
        gtk_window_set_geometry_hints(w, nullptr, &geo, GDK_HINT_MIN_SIZE);
        gtk_window_set_decorated(w, def.decorations);
        gtk_window_set_resizable(w, def.resizable);
        if (def.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
        gtk_window_set_icon_name(w, config::kIdentifier);

        // The web view's data: its own folders under the application's, never a shared browser profile.
        std::string data_dir, cache_dir;
        // Without a data folder the path stays empty, and the ephemeral manager below is used: the
        // page still works, but its storage is not kept on disk.
        if (auto d = platform::data_dir(); d.ok()) data_dir = (d.value() / "webview").string();
        cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / config::kIdentifier / "webview").string();
        WebKitWebsiteDataManager* mgr =
            data_dir.empty() ? webkit_website_data_manager_new_ephemeral()
                             : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                               "base-cache-directory", cache_dir.c_str(), nullptr);
        WebKitWebContext* wctx = webkit_web_context_new_with_website_data_manager(mgr);
        g_object_unref(mgr);

        WebKitSettings* settings = webkit_settings_new();
        // Where OpenGL is drawn by the processor anyway, the web view composites its layers with the processor
        // too: compositing through GL there loads the software rasteriser with LLVM into the web view's
        // processes and compiles its shaders before the first frame, about a second of processor time at
        // every start. WebGL keeps its own GL context and still draws; with a GPU nothing changes.
        if (platform::gl_software_only())
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // WebKit by default lets media start unasked only when it is silent. This policy also
        // allows sound, together with the setting above that drops the need for a click.
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

        // Created through g_object_new because the context and the policies can be set only at
        // construction.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wctx, "settings", settings,
                                            "website-policies", policies, nullptr));
        // The view keeps its own references to these three, so the local ones are released.
        g_object_unref(wctx);
        g_object_unref(settings);
        g_object_unref(policies);
        // Shown until the page paints, in the same colour as the window, so no white area flashes
        // while it loads.
        webkit_web_view_set_background_color(view, &bg);
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

        // Connected before the page is loaded and the window shown, so the first size, focus and
        // policy events are not missed.
        g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), this);
        g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), this);
        g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(win, "window-state-event", G_CALLBACK(on_state), this);
        g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);
        // Button and drag signals are taken from the view, since it covers the window and receives
        // the pointer.
        g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), this);
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), this);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);

        webkit_web_view_load_uri(view, opts.url.c_str());
        gtk_widget_show_all(win);
        gtk_window_present(w);
        if (!opts.probe_socket.empty()) start_probe();
    }

    // ---- test hook (--bridge-probe only) --------------------------------------------------------
    // One JSON request per line: {"js": "<async function body>"} runs in the page and answers
    // {"ok": <JSON of the returned value>} or {"err": "<exception text>"}; {"drop": "<text/uri-list>"}
    // goes through the same delivery as files dropped on the window and answers {"ok": null}.
    struct ProbeConn {
        std::shared_ptr<Impl> self;
        GSocketConnection* conn;
        GDataInputStream* in;
    };

    static void probe_write(ProbeConn* c, const json& reply) {
        // Compact dump() output has no line breaks of its own, since JSON escapes them in strings;
        // the newline added here ends the reply.
        std::string line = reply.dump() + "\n";
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->conn));
        // Write errors are ignored: if the client has gone, the next read ends without a line and
        // closes the connection.
        g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
    }

    // Deletes `c`, so callers must return at once and not touch it again.
    static void probe_close(ProbeConn* c) {
        g_object_unref(c->in);
        g_object_unref(c->conn);
        delete c;
    }

    static void probe_js_done(GObject* src, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<ProbeConn*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        json reply;
        if (!v) {
            reply["err"] = err ? err->message : "the script failed";
            if (err) g_error_free(err);
        } else {
            // `undefined` has no JSON form, so a script that returns nothing is answered with
            // null.
            if (jsc_value_is_undefined(v) || jsc_value_is_null(v)) {
                reply["ok"] = nullptr;
            } else {
                char* text = jsc_value_to_json(v, 0);
                reply["ok"] = text ? json::parse(text, nullptr, false) : json();
                g_free(text);
            }
            g_object_unref(v);
        }
        probe_write(c, reply);
        // The next request is read only after this reply, which keeps replies in the order of the
        // requests.
        probe_read(c);
    }

    static void probe_line(GObject* src, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<ProbeConn*>(data);
        gsize len = 0;
        char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(src), res, &len, nullptr);
        // No line means the end of the input or a read error; both end the connection.
        if (!line) return probe_close(c);
        json req = json::parse(line, nullptr, false);
        g_free(line);
        // Tested for each request, because the window may have been destroyed while the read was
        // waiting.
        if (!c->self->view) {
            probe_write(c, json{{"err", "the window is gone"}});
            return probe_close(c);
        }
        if (req.is_object() && req.contains("js") && req["js"].is_string()) {
            std::string body = req["js"].get<std::string>();
            webkit_web_view_call_async_javascript_function(c->self->view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                           nullptr, probe_js_done, c);
            // Returns without reading on: `c` now belongs to the running script, and probe_js_done
            // continues the loop.
            return;
        }
        if (req.is_object() && req.contains("drop") && req["drop"].is_string()) {
            c->self->deliver_drop(req["drop"].get<std::string>());
            probe_write(c, json{{"ok", nullptr}});
        } else {
            probe_write(c, json{{"err", "unknown probe request"}});
        }
        probe_read(c);
    }

    static void probe_read(ProbeConn* c) {
        // A stream allows a single pending read, so each path through the callbacks must call this
        // once at most.
        g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, nullptr, probe_line, c);
    }

    static gboolean probe_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
        auto* s = static_cast<Impl*>(data);
        GCredentials* cred = g_socket_get_credentials(g_socket_connection_get_socket(conn), nullptr);
        // Accepts a client only if it runs under the same user as this process. Credentials that
        // can't be read count as a mismatch.
        bool same = cred && g_credentials_get_unix_user(cred, nullptr) == getuid();
        if (cred) g_object_unref(cred);
        if (!same) return TRUE;  // dropped unread
        // The service drops its reference after this handler, so the connection takes one of its
        // own, released in probe_close.
        auto* c = new ProbeConn{s->shared_from_this(), G_SOCKET_CONNECTION(g_object_ref(conn)), nullptr};
        c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
        probe_read(c);
        return TRUE;
    }

    void start_probe() {
        probe = g_socket_service_new();
        GSocketAddress* addr = g_unix_socket_address_new(opts.probe_socket.c_str());
        GError* err = nullptr;
        // A failure, for instance when the path already exists, is logged and does not keep the
        // window from opening.
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(probe), addr, G_SOCKET_TYPE_STREAM,
                                           G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
            spdlog::error("the probe socket could not listen: {}", err ? err->message : "");
            if (err) g_error_free(err);
        } else {
            ::chmod(opts.probe_socket.c_str(), 0600);
        }
        g_object_unref(addr);
        g_signal_connect(probe, "incoming", G_CALLBACK(probe_incoming), this);
        g_socket_service_start(probe);
    }

    // Shuts down on the GTK thread: first the probe, so that no new client connects, then the
    // window. Both parts are guarded by null tests, so a second call does nothing.
    void teardown() {
        if (probe) {
            g_socket_service_stop(probe);
            g_socket_listener_close(G_SOCKET_LISTENER(probe));
            g_object_unref(probe);
            probe = nullptr;
            ::unlink(opts.probe_socket.c_str());
        }
        if (win) {
            // A local copy, since on_destroy sets `win` to null while the widget is being
            // destroyed.
            GtkWidget* w = win;
            // Emptied first because the caller asked for this shutdown and needs no report that
            // the window has closed.
            on_destroyed = nullptr;
            gtk_widget_destroy(w);
        }
    }
};

namespace {

// Builds the window before the App learns of it, then registers the same object twice, as a window
// and as the provider of dialogs. The App and the caller each receive a shared pointer.
std::shared_ptr<GtkHost::Impl> window_open(App& app, GtkHostOptions options, std::function<void()> on_destroyed) {
    auto impl = std::make_shared<GtkHost::Impl>(app, std::move(options), std::move(on_destroyed));
    impl->build();
    app.add_window(impl);
    app.set_dialogs(impl);
    return impl;
}

// Takes no detour through on_gtk, so it must be called on the GTK thread.
void window_close(GtkHost::Impl& impl) { impl.teardown(); }

// Listed in the order of use. The open function relies on GTK being initialised, so it may be
// called only after the first one has returned true.
constexpr WindowModuleEntry kEntry{gtk_init_display, window_open, window_close};

}  // namespace

}  // namespace zuv::shell

// The module's one exported symbol (everything else in it is hidden).
extern "C" __attribute__((visibility("default"))) const zuv::shell::WindowModuleEntry* zuv_window_module_entry() {
    // Points to a constant with static lifetime; the caller must not free it.
    return &zuv::shell::kEntry;
}
