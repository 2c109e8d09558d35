/*
 * Answers calls whose name starts with "plugin:" by finding the name in a fixed table of small
 * functions. builtin_handle checks the grant first, then passes the matching function to
 * App::on_main, where it reads its arguments, acts on the window, the dialogs or the opener, and
 * replies through the call. Window functions reply before they return; dialog and opener functions
 * hand over a callback that holds the call until the result comes. What a function throws is
 * turned into an error reply.
 */
#include "shell/builtin.hpp"

#include "lib/text.hpp"

#include <cmath>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "command/command.hpp"
#include "config/context.hpp"
#include "config/grants.hpp"
#include "shell/opener.hpp"

using nlohmann::json;

namespace zuv::shell {

namespace {

using Body = void (*)(App&, const CallPtr&, const command::Args&);

// Success carries no value, so the page receives null; a failure is sent as its display text.
void reply_status(const CallPtr& call, const Status& s) {
    if (s.ok())
        call->reply_ok(nullptr);
    else
        call->reply_err(app_error_display(s.error()));
}

template <class T>
void reply_result(const CallPtr& call, const Result<T>& r) {
    if (r.ok())
        call->reply_ok(r.value());
    else
        call->reply_err(app_error_display(r.error()));
}

// Runs `f` on the main window, or fails the call when that window is gone.
template <class F>
void with_main(App& app, const CallPtr& call, F f) {
    // Looked up anew for each call, since the window may have been removed between the request and
    // this run.
    auto w = app.window(config::kMainWindow);
    if (!w) return call->reply_err(std::string("The window ") + config::kMainWindow + " does not exist");
    // `f` runs before with_main returns, which is why the table's window lambdas may capture by
    // reference.
    f(*w);
}

const std::map<std::string, Body>& table() {
    // Built on the first lookup and kept. The entries are plain function pointers, so a lambda
    // added here can't capture anything; whatever it needs must come through its three parameters.
    static const std::map<std::string, Body> t = {
        {"plugin:window|minimize",
         [](App& app, const CallPtr& c, const command::Args&) {
             with_main(app, c, [&](Window& w) { reply_status(c, w.minimize()); });
         }},
        {"plugin:window|toggle_maximize",
         [](App& app, const CallPtr& c, const command::Args&) {
             with_main(app, c, [&](Window& w) { reply_status(c, w.toggle_maximize()); });
         }},
        {"plugin:window|internal_toggle_maximize",
         [](App& app, const CallPtr& c, const command::Args&) {
             // Unlike toggle_maximize, the GTK window answers this with success and does nothing
             // when it is not resizable or not maximizable.
             with_main(app, c, [&](Window& w) { reply_status(c, w.internal_toggle_maximize()); });
         }},
        {"plugin:window|close",
         [](App& app, const CallPtr& c, const command::Args&) {
             // Success means that closing was requested. In the GTK window the request passes
             // through on_delete, where the page may keep the window open.
             with_main(app, c, [&](Window& w) { reply_status(c, w.close()); });
         }},
        {"plugin:window|destroy",
         [](App& app, const CallPtr& c, const command::Args&) {
             with_main(app, c, [&](Window& w) {
                 // Answer first: the page goes with the window.
                 c->reply_ok(nullptr);
                 // Copied while the window still exists, because the label is needed after
                 // destroy().
                 std::string label = w.label();
                 (void)w.destroy();
                 app.remove_window(label);
             });
         }},
        {"plugin:window|start_dragging",
         [](App& app, const CallPtr& c, const command::Args&) {
             with_main(app, c, [&](Window& w) { reply_status(c, w.start_dragging()); });
         }},
        {"plugin:window|is_maximized",
         [](App& app, const CallPtr& c, const command::Args&) {
             with_main(app, c, [&](Window& w) { reply_result(c, w.is_maximized()); });
         }},
        {"plugin:window|is_fullscreen",
         [](App& app, const CallPtr& c, const command::Args&) {
             with_main(app, c, [&](Window& w) { reply_result(c, w.is_fullscreen()); });
         }},
        {"plugin:window|set_fullscreen",
         [](App& app, const CallPtr& c, const command::Args& a) {
             // Read before the window is looked up, so a bad argument is reported even when the
             // window is gone.
             bool on = a.req<bool>("value");
             with_main(app, c, [&](Window& w) { reply_status(c, w.set_fullscreen(on)); });
         }},
        {"plugin:webview|set_webview_zoom",
         [](App& app, const CallPtr& c, const command::Args& a) {
             double z = a.req<double>("value");
             // The finite test is needed besides the comparison: NaN <= 0 is false, so NaN would
             // pass. 0 and -1 are refused, 0.5 is accepted.
             if (!std::isfinite(z) || z <= 0) a.fail("value", "the zoom must be a positive number");
             with_main(app, c, [&](Window& w) { reply_status(c, w.set_zoom(z)); });
         }},
        {"plugin:dialog|open",
         [](App& app, const CallPtr& c, const command::Args& a) {
             OpenOptions o;
             try {
                 // A call without options yields a null JSON value, which the reader treats as an
                 // empty object, so every option takes its default.
                 o = open_options_from_json(a.opt<json>("options").value_or(json()));
             } catch (const std::invalid_argument& e) {
                 a.fail("options", e.what());
             }
             // Taken out of `o` by value, because the callback may run after this function and its
             // locals are gone.
             bool multiple = o.multiple;
             app.dialogs()->open(o, [c, multiple](Result<std::vector<std::string>> r) {
                 if (!r.ok()) return c->reply_err(app_error_display(r.error()));
                 auto& paths = r.value();
                 if (paths.empty()) return c->reply_ok(nullptr);
                 // The shape follows the request, not the number of files: one chosen path "/a" is
                 // sent as ["/a"] with multiple and as "/a" without it.
                 if (multiple) return c->reply_ok(paths);
                 c->reply_ok(paths.front());
             });
         }},
        {"plugin:dialog|save",
         [](App& app, const CallPtr& c, const command::Args& a) {
             SaveOptions o;
             try {
                 o = save_options_from_json(a.opt<json>("options").value_or(json()));
             } catch (const std::invalid_argument& e) {
                 a.fail("options", e.what());
             }
             app.dialogs()->save(o, [c](Result<std::optional<std::string>> r) {
                 if (!r.ok()) return c->reply_err(app_error_display(r.error()));
                 // Two layers: the Result tells whether the dialog worked, the optional inside
                 // whether a path was chosen. Cancelling is therefore a null answer and not an
                 // error.
                 if (!r.value()) return c->reply_ok(nullptr);
                 c->reply_ok(*r.value());
             });
         }},
        {"plugin:opener|open_url",
         [](App&, const CallPtr& c, const command::Args& a) {
             std::string url = a.req<std::string>("url");
             // The callback owns a copy of the call pointer, so the reply can still be sent after
             // this function has returned.
             open_url(url, [c](Status s) { reply_status(c, s); });
         }},
        {"plugin:opener|reveal_item_in_dir",
         [](App&, const CallPtr& c, const command::Args& a) {
             std::string path = a.req<std::string>("path");
             reveal_item_in_dir(path, [c](Status s) { reply_status(c, s); });
         }},
        {"plugin:process|restart",
         [](App& app, const CallPtr& c, const command::Args&) {
             // The run ends and starts again once this returns; the page hears null rather than no answer.
             if (!app.restart())
                 c->reply_err("Restarting is not available in this run");
             else
                 c->reply_ok(nullptr);
         }},
    };
    return t;
}

}  // namespace

// The return value tells who owes the answer: after true the caller must not reply, after false
// nothing has been sent.
bool builtin_handle(App& app, const CallPtr& call) {
    const std::string& name = call->cmd();
    // rfind with start 0 can match only at the beginning, which makes it a prefix test.
    if (name.rfind("plugin:", 0) != 0) return false;
    // The grant comes first: a name that is not granted is refused whether or not it is built here.
    const command::Caller& from = call->caller();
    auto context = from.local ? config::ExecutionContext::Local : config::ExecutionContext::Remote;
    if (!config::permitted(context, from.window, name)) {
        call->reply_err(config::not_allowed_by_acl(name));
        return true;
    }
    auto it = table().find(name);
    if (it == table().end()) {
        // Updater names have no table entry. They end here in either case, with the updater's
        // answer or with the error, and do not reach the caller's lookup.
        if (name.rfind("plugin:updater|", 0) == 0) {
            if (!app.updater_handle(call)) call->reply_err(quoted_value(name) + " is not available yet");
            return true;
        }
        return false;  // granted, but without a meaning here: "not found"
    }
    Body body = it->second;
    // The call is captured by value and stays alive until the task has run; `app` is captured by
    // reference and must outlive the task.
    app.on_main([&app, call, body] {
        try {
            // Built inside the try, so that an exception raised while reading the arguments is
            // answered like one from the body.
            command::Args args(*call);
            body(app, call, args);
        } catch (const command::ArgError& e) {
            // Argument errors go to the page in their own words, without the "failed unexpectedly"
            // wrapping. If the body had already replied, this second reply is dropped by the Call.
            call->reply_err(e.what());
        } catch (const std::exception& e) {
            call->reply_err("The command " + call->cmd() + " failed unexpectedly: " + e.what());
        }
    });
    return true;
}

}  // namespace zuv::shell
