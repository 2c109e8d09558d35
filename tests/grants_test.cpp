// The permission grants of the built-in commands: the manifests, what the window "main" is granted, the
// check before every built-in command, and the opener's scope, down to the program it hands addresses to.
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/grants.hpp"
#include "shell/opener.hpp"
#include "support/builtin_shell.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zuv;

namespace {

// Every command the window "main" may call from the application's own pages, written out by component.
const std::set<std::string>& expected_grants() {
    // Built once, on the first call, by a lambda that is called on the spot; later calls return
    // the same set.
    static const std::set<std::string> keys = [] {
        const std::map<std::string, std::vector<std::string>> by_component = {
            {"app",
             {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
              "toolkit_version", "version"}},
            {"dialog", {"message", "open", "save"}},
            {"event", {"emit", "emit_to", "listen", "unlisten"}},
            {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
            {"menu",
             {"new",
              "append",
              "prepend",
              "insert",
              "remove",
              "remove_at",
              "items",
              "get",
              "popup",
              "create_default",
              "set_as_app_menu",
              "set_as_window_menu",
              "text",
              "set_text",
              "is_enabled",
              "set_enabled",
              "set_accelerator",
              "set_as_windows_menu_for_nsapp",
              "set_as_help_menu_for_nsapp",
              "is_checked",
              "set_checked",
              "set_icon"}},
            {"opener", {"open_url", "reveal_item_in_dir"}},
            {"path",
             {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
            {"process", {"restart"}},
            {"resources", {"close"}},
            {"tray",
             {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
              "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
            {"updater", {"check", "download", "download_and_install", "install"}},
            {"webview",
             {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position", "webview_size"}},
            {"window",
             {"activity_name",
              "available_monitors",
              "close",
              "current_monitor",
              "cursor_position",
              "destroy",
              "get_all_windows",
              "inner_position",
              "inner_size",
              "internal_toggle_maximize",
              "is_always_on_top",
              "is_closable",
              "is_decorated",
              "is_enabled",
              "is_focused",
              "is_fullscreen",
              "is_maximizable",
              "is_maximized",
              "is_minimizable",
              "is_minimized",
              "is_resizable",
              "is_visible",
              "minimize",
              "monitor_from_point",
              "outer_position",
              "outer_size",
              "primary_monitor",
              "scale_factor",
              "scene_identifier",
              "set_fullscreen",
              "start_dragging",
              "theme",
              "title",
              "toggle_maximize"}},
        };
        std::set<std::string> out;
        // Component "window" and command "title" become "plugin:window|title", the form in which
        // the calls and the grants name a command.
        for (const auto& [component, commands] : by_component)
            for (const auto& c : commands) out.insert("plugin:" + component + "|" + c);
        return out;
    }();
    return keys;
}

// Every command any manifest names, as its key.
std::set<std::string> every_manifest_command() {
    // Takes the allow and the deny lists, so a command that is only ever denied counts too.
    // component_of has to turn a name such as "core:window" into "window", or these keys would not
    // line up with expected_grants(). The set drops repeats.
    std::set<std::string> out;
    for (const auto& m : config::permission_manifests())
        for (const auto& p : m.permissions)
            for (const auto* list : {&p.allow, &p.deny})
                for (const auto& c : *list) out.insert("plugin:" + config::component_of(m.name) + "|" + c);
    return out;
}

}  // namespace

// Compares the manifests with the table row by row, so their order counts as well as their
// contents.
TEST(Manifests, FifteenComponentsFollowTheNamingRule) {
    struct Row {
        const char* name;
        // The first number counts distinct commands, the second permissions. Usually each command
        // has an allow and a deny permission, which makes the second twice the first: 79 and 158
        // for core:window. dialog and opener have a few more.
        size_t commands, permissions;
        std::vector<std::string> defaults;  // the default set's first entries
    } rows[] = {
        {"core", 0, 0, {"core:path:default", "core:event:default", "core:window:default"}},
        {"core:app", 16, 32, {"allow-version", "allow-name", "allow-toolkit-version"}},
        {"core:event", 4, 8, {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:image", 5, 10, {"allow-new", "allow-from-bytes"}},
        {"core:menu", 22, 44, {"allow-new", "allow-append"}},
        {"core:path", 8, 16, {"allow-resolve-directory", "allow-resolve"}},
        {"core:resources", 1, 2, {"allow-close"}},
        {"core:tray", 12, 24, {"allow-new", "allow-get-by-id"}},
        {"core:webview", 18, 36, {"allow-get-all-webviews", "allow-webview-position"}},
        {"core:window", 79, 158, {"allow-get-all-windows", "allow-scale-factor"}},
        {"deep-link", 4, 8, {"allow-get-current"}},
        {"dialog", 3, 10, {"allow-message", "allow-save", "allow-open"}},
        {"opener", 3, 7, {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
        {"process", 2, 4, {"allow-exit", "allow-restart"}},
        {"updater", 4, 8, {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    const auto& manifests = config::permission_manifests();
    // Fatal, because the loop below reads rows[i] for each manifest and would run past the table.
    ASSERT_EQ(manifests.size(), std::size(rows));
    size_t total = 0;
    for (size_t i = 0; i < manifests.size(); ++i) {
        const auto& m = manifests[i];
        const Row& row = rows[i];
        EXPECT_EQ(m.name, row.name);
        EXPECT_EQ(m.permissions.size(), row.permissions) << m.name;
        total += m.permissions.size();
        // Filled from the allow lists alone. As a set it counts "message" once, though several
        // permissions of dialog allow it.
        std::set<std::string> commands;
        for (size_t k = 0; k < m.permissions.size(); ++k) {
            const auto& p = m.permissions[k];
            if (k > 0) {
                // Strictly smaller means the permissions are sorted by identifier and that none
                // occurs twice in a manifest.
                EXPECT_LT(m.permissions[k - 1].identifier, p.identifier) << m.name;
            }
            for (const auto& c : p.allow) commands.insert(c);
            // The rule: allow-x-y allows x_y alone, deny-x-y denies it alone.
            std::string dashed = !p.allow.empty() ? p.allow[0] : !p.deny.empty() ? p.deny[0] : "";
            // Commands are written with underscores and identifiers with dashes: "emit_to" becomes
            // "emit-to", which gives "allow-emit-to" and "deny-emit-to".
            std::replace(dashed.begin(), dashed.end(), '_', '-');
            // ask and confirm have permissions but no command of their own; both stand for
            // "message". These four are why dialog has 3 commands but 10 permissions.
            if (p.identifier == "allow-ask" || p.identifier == "allow-confirm" || p.identifier == "deny-ask" ||
                p.identifier == "deny-confirm") {
                EXPECT_EQ(dashed, "message") << p.identifier;
            } else if (p.identifier == "allow-default-urls") {
                // This permission names no command and brings only scope entries, the seventh one
                // of opener beside the six for its three commands.
                EXPECT_TRUE(p.allow.empty() && p.deny.empty());
                EXPECT_EQ(p.scope_allow.size(), 4u);
            } else {
                // One entry in the two lists together, so a permission cannot both allow and deny,
                // nor cover two commands.
                EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << p.identifier;
                const std::string prefix = p.allow.empty() ? "deny-" : "allow-";
                EXPECT_EQ(p.identifier, prefix + dashed) << m.name;
            }
        }
        EXPECT_EQ(commands.size(), row.commands) << m.name;
        EXPECT_EQ(m.default_set.identifier, "default");
        // Fatal, because the range built below would otherwise reach past the end of the default
        // set. The set may be longer than the row; just its first entries are compared.
        ASSERT_GE(m.default_set.permissions.size(), row.defaults.size()) << m.name;
        EXPECT_EQ(std::vector<std::string>(m.default_set.permissions.begin(),
                                           m.default_set.permissions.begin() + row.defaults.size()),
                  row.defaults)
            << m.name;
    }
    // The 181 commands give 362 permissions as allow and deny pairs; the four for ask and confirm
    // and the one for the default addresses make 367.
    EXPECT_EQ(total, 367u);
}

// Checks the resolved grants in both directions: no command beyond the written list, and none of
// that list left out.
TEST(Grants, TheWindowMainHoldsExactlyTheGrantedCommandsForLocalPages) {
    const auto& g = config::grants();
    std::set<std::string> keys;
    for (const auto& [key, grants] : g.allowed) {
        EXPECT_EQ(key.context, config::ExecutionContext::Local) << key.name;
        for (const auto& grant : grants) {
            // The window list must be exactly "main"; a pattern such as "*" or a second window
            // fails here.
            EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key.name;
            EXPECT_TRUE(grant.webviews.empty());
            EXPECT_FALSE(grant.scope.has_value());
        }
        // Granted both by the window's default set and one by one.
        bool twice = key.name == "plugin:window|is_fullscreen" || key.name == "plugin:window|is_maximized" ||
                     key.name == "plugin:window|internal_toggle_maximize";
        // The number of grants is exact, so a command that becomes granted a second time shows up
        // here.
        EXPECT_EQ(grants.size(), twice ? 2u : 1u) << key.name;
        keys.insert(key.name);
    }
    // Together with the next check this shows that no name occurs under two keys, since the
    // written list also holds 109 names.
    EXPECT_EQ(g.allowed.size(), 109u);
    EXPECT_EQ(keys, expected_grants());
    // With nothing denied, a command is refused because no grant names it and not because a rule
    // forbids it.
    EXPECT_TRUE(g.denied.empty());
    ASSERT_EQ(g.global_scope.size(), 1u);
    // Compared as JSON arrays, so the order of the four patterns matters too.
    EXPECT_EQ(json(g.global_scope.at("opener").allow),
              json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
    EXPECT_TRUE(g.global_scope.at("opener").deny.empty());
}

// Through the shell's own entry for built-ins: every granted key passes the check for the application's page
// in "main" (a built-in answers, an unbuilt one is left to the dispatcher's "not found"); every other
// command of every manifest, and any other "plugin:" name, is refused with the exact text; a remote page or
// another window gets nothing.
TEST(Grants, EveryBuiltinCallIsCheckedBeforeItRuns) {
    zuv::testing::BuiltinShell s;
    const std::string refused = " not allowed by ACL";
    // Each caller differs from the permitted one in a single point: the first has the right window
    // but a remote page, the second a local page but another window.
    const command::Caller remote{"main", false}, other_window{"second", true};
    // Arguments that make each built-in stop at its own argument check: nothing on the desktop happens.
    const json bad = {{"value", "x"}, {"url", 1}, {"path", 1}, {"options", 1}};
    for (const auto& key : expected_grants()) {
        // These seven would act on the window or the process whatever their arguments, so they are
        // not called here. The check itself is asked instead.
        if (key == "plugin:window|close" || key == "plugin:window|destroy" || key == "plugin:process|restart" ||
            key == "plugin:window|minimize" || key == "plugin:window|toggle_maximize" ||
            key == "plugin:window|internal_toggle_maximize" || key == "plugin:window|start_dragging") {
            EXPECT_TRUE(config::permitted(config::ExecutionContext::Local, "main", key)) << key;
        } else {
            json r = s.call(key, bad);
            // Built-ins answer with an object holding "ok" or "err"; this plain string means the
            // name passed the check and no built-in took it.
            if (r != "not a built-in") {
                ASSERT_TRUE(r.contains("ok") || r.contains("err")) << key;
                if (r.contains("err")) {
                    // An error about the bad arguments is fine, as it shows the call got past the
                    // check; only the refusal text must not appear.
                    EXPECT_EQ(r["err"].get<std::string>().find(refused), std::string::npos) << key;
                }
            }
        }
        // Both refusals are tried for the seven commands above as well. The check has to come
        // before the command runs, or one of these calls would close or minimise the window.
        EXPECT_EQ(s.call(key, bad, remote), json({{"err", "Command " + key + refused}})) << key;
        EXPECT_EQ(s.call(key, bad, other_window), json({{"err", "Command " + key + refused}})) << key;
    }
    // Starts from all manifest commands and takes away the granted ones, so a command added to a
    // manifest is tested without a change here.
    std::set<std::string> others = every_manifest_command();
    for (const auto& k : expected_grants()) others.erase(k);
    // Names close to real ones: another case, a space at the end, an unknown component, an empty
    // name, one part too many. They must be refused as they stand, without trimming or folding.
    for (const char* extra : {"plugin:window|Minimize", "plugin:window|minimize ", "plugin:nothing|at_all",
                              "plugin:", "plugin:opener|open_url|x"})
        others.insert(extra);
    EXPECT_EQ(every_manifest_command().size(), 181u);
    // 181 - 109 + 5 = 77. The sum comes out only if every granted key is in some manifest and none
    // of the five extra names is.
    EXPECT_EQ(others.size(), 181u - 109 + 5);
    for (const auto& key : others) EXPECT_EQ(s.call(key), json({{"err", "Command " + key + refused}})) << key;

    // Refused names never reach the window; a granted one does.
    EXPECT_EQ(s.call("plugin:window|maximize"), json({{"err", "Command plugin:window|maximize not allowed by ACL"}}));
    EXPECT_EQ(s.call("plugin:process|exit"), json({{"err", "Command plugin:process|exit not allowed by ACL"}}));
    EXPECT_EQ(s.call("plugin:deep-link|get_current"),
              json({{"err", "Command plugin:deep-link|get_current not allowed by ACL"}}));
    EXPECT_EQ(s.call("plugin:opener|open_path", {{"path", "/etc"}}),
              json({{"err", "Command plugin:opener|open_path not allowed by ACL"}}));
    // Asks the window itself, so a maximize that was refused in words but carried out anyway would
    // be noticed.
    EXPECT_FALSE(s.win->is_maximized().value());
    // The counterpart: the same effect through a granted command answers ok with null and does
    // change the window.
    EXPECT_EQ(s.call("plugin:window|toggle_maximize"), json({{"ok", nullptr}}));
    EXPECT_TRUE(s.win->is_maximized().value());
    EXPECT_EQ(s.call("plugin:window|minimize", json::object(), remote),
              json({{"err", "Command plugin:window|minimize not allowed by ACL"}}));
    // The window "main" may minimise itself, but the remote page's call just above must leave it
    // as it was.
    EXPECT_FALSE(s.win->minimized());
    // Granted but without a meaning on this desktop: the dispatcher answers "not found".
    EXPECT_EQ(s.call("plugin:app|version"), "not a built-in");
    EXPECT_EQ(s.call("plugin:tray|new"), "not a built-in");
    // The program's own commands are not this check's.
    EXPECT_EQ(s.call("project_open", json::object(), remote), "not a built-in");
}

// A star stands for any run of characters, the empty one included. The rest must match exactly,
// with upper and lower case kept apart, from the first character to the last.
TEST(Grants, PatternsMatchWholeTexts) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"main", "", false},
        {"*", "", true},
        {"https://*", "https://", true},
        {"https://*", "https:/", false},
        {"https://*", "xhttps://a", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"**", "anything", true},
    };
    // "aXbYbZc" fits "a*b*c" because the stars can take "X" and "YbZ"; without the final "c" no
    // split works, so the text fails.
    for (const auto& c : cases) EXPECT_EQ(config::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Opener, OnlyAddressesInItsScopePass) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"mailto:help@example.org", true},
        {"tel:+3212345678", true},
        {"http://example.org/", true},
        {"https://example.org/docs?q=a&b=c#top", true},
        {"HTTPS://example.org", true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"zuv://signed-in", false},
        {"ms-settings:display", false},
        {"smb://host/share", false},
        {"httpx://example.org", false},
        {"https:example.org", false},
        {"https://exa mple.org", false},  // not a well-formed address
        {"https://example.org/\nfile:///etc/passwd", false},
        {"", false},
        {"/home/me/file.mp4", false},
        {" https://example.org", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::check_open_url(c.url).ok(), c.allowed) << c.url;
    // The text repeats the address as it was given, so callers can show it without adding
    // anything.
    EXPECT_EQ(shell::check_open_url("file:///etc/passwd").error().display(),
              "Not allowed to open file:///etc/passwd: only http, https, mailto and tel addresses can be opened");
}

namespace {

// A desktop whose default program for web, mail and folder addresses is a script that writes down the
// arguments it was started with, one per line, after their count. Set up before GLib reads its folders.
struct RecordingDesktop {
    fs::path root;
    // Does not exist until the script runs for the first time; every run appends to it.
    fs::path log;
    // Points the data and configuration folders at this private tree alone, so programs installed
    // on the machine are not found. The bus address names a socket that does not exist, which
    // keeps a real file manager out of the test.
    RecordingDesktop() {
        // mkdtemp writes the final name over the X characters, so this must be an array that can
        // be changed and not a pointer to a literal.
        char tmpl[] = "/tmp/zuv-grants-test-XXXXXX";
        root = ::mkdtemp(tmpl);
        log = root / "opened.log";
        fs::path bin = root / "record-open";
        // An address alone is logged as the line "1" and then the address. printf with %s writes
        // each argument unchanged, the braces send count and arguments through one redirection,
        // and >> keeps earlier runs.
        std::ofstream(bin) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '"
                           << log.string() << "'\n";
        // The script needs the execute bit, or the desktop entry could not start it.
        fs::permissions(bin, fs::perms::owner_all);
        fs::create_directories(root / "data" / "applications");
        fs::create_directories(root / "config");
        std::ofstream(root / "data" / "applications" / "zuv-test-open.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << bin.string() << " %u\n"
            << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n";
        // Makes the recorder the default for web, mail and folder addresses; the entry's own
        // MimeType line only says it can open them.
        std::ofstream(root / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=zuv-test-open.desktop\n"
            << "x-scheme-handler/https=zuv-test-open.desktop\nx-scheme-handler/mailto=zuv-test-open.desktop\n"
            << "inode/directory=zuv-test-open.desktop\n";
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
        ::unsetenv("DISPLAY");
    }
    ~RecordingDesktop() {
        // With an error code remove_all reports failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The argument lists written so far, once `count` of them are there (the program runs on its own).
    std::vector<std::vector<std::string>> runs(size_t count) {
        std::vector<std::vector<std::string>> out;
        // At most 400 rounds of 25 ms, about 10 s. After that the lists found so far are returned,
        // and the caller's comparison fails instead of hanging.
        for (int i = 0; i < 400; ++i) {
            // The log is read again from its start in each round, so the lists of the round before
            // must go.
            out.clear();
            // Before the first run there is no file; the stream then fails to open, no line is
            // read and the loop waits.
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line)) {
                std::vector<std::string> args;
                // The count line says how many of the following lines belong to this run, which is
                // how one run is told from the next.
                int n = std::atoi(line.c_str());
                for (int k = 0; k < n && std::getline(in, line); ++k) args.push_back(line);
                out.push_back(args);
            }
            if (out.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return out;
    }
};

// Created on the first call and removed when the process ends; every caller gets the same folders.
RecordingDesktop& desktop() {
    static RecordingDesktop d;
    return d;
}
// Before main: GLib keeps the folders it first sees.
[[maybe_unused]] const bool kDesktopReady = (desktop(), true);

}  // namespace

TEST(Opener, AddressesAndFoldersReachTheDesktopAsOneArgumentAfterTheCheck) {
    // The name has a space, a semicolon, a command substitution and quotes. Passed through a shell
    // it would be split, or would create a file called pwned.
    fs::path folder = desktop().root / "my clips; $(touch pwned) 'x'";
    fs::create_directories(folder);
    std::ofstream(folder / "cut.mp4") << "x";

    const std::string url = "https://example.org/a?b=1;touch+pwned&c=$(id)&d='q'";
    // collect is called for each address in turn, so results[0] to results[2] follow the order of
    // the three calls below.
    std::vector<Status> results;
    auto collect = [&](Status st) { results.push_back(std::move(st)); };
    shell::open_url("file:///etc/passwd", collect);
    shell::open_url("javascript:alert(1)", collect);
    shell::open_url(url, collect);
    // No main loop has run yet, so open_url must report through its callback before it returns,
    // for refused and accepted addresses alike.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[0].ok());
    EXPECT_FALSE(results[1].ok());
    ASSERT_TRUE(results[2].ok()) << results[2].error().display();

    // With no file manager on the bus, revealing a file opens its folder.
    bool done = false;
    // Unlike open_url, this may answer later, so the main context has to be run until the callback
    // sets done.
    shell::reveal_item_in_dir((folder / "cut.mp4").string(), [&](Status st) {
        EXPECT_TRUE(st.ok()) << st.error().display();
        done = true;
    });
    // Each step returns at once, and the loop sleeps only when there was nothing to dispatch. 1000
    // rounds of 5 ms limit the idle waiting to about 5 s.
    for (int i = 0; i < 1000 && !done; ++i)
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done);

    // Each program runs on its own, so they may write in either order; the desktop hands a local folder to
    // the program as its path.
    auto runs = desktop().runs(2);
    // Sorting makes the order fixed: the folder begins with "/", which comes before the "h" of the
    // address.
    std::sort(runs.begin(), runs.end());
    // Exactly two runs with one argument each. A split argument makes a list longer, and a run for
    // one of the refused addresses would add a third list.
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{folder.string()}, {url}}));
    // A shell that ran the substitution would leave the file in its working folder; the test's own
    // folder and the desktop's root are both looked at.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(desktop().root / "pwned"));
}
