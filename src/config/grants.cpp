/*
 * Decides which commands the interface may call. Compact command lists are expanded into manifests
 * of allow and deny permissions, and the main window's capability list is then resolved against
 * them into lookup tables for commands and for scopes. This happens once, on the first call of
 * grants(), and the result is not changed afterwards; permitted and scope_allows only read it. The
 * manifests have to be complete before resolving starts, and a reference to an unknown manifest or
 * permission throws instead of being skipped.
 */
#include "config/grants.hpp"

#include "lib/text.hpp"

#include <algorithm>
#include <stdexcept>

#include "config/context.hpp"

using nlohmann::json;

namespace zuv::config {

namespace {

// One component as written down: its commands in identifier order and its default set. Every command
// gets "allow-" and "deny-" + its name with "-" for "_".
struct ManifestSource {
    // The full manifest name, such as "core:window". References are matched against it, while
    // command keys use the shorter form from component_of.
    const char* name;
    std::vector<const char*> commands;
    std::vector<const char*> defaults;  // command names, permission identifiers, or "manifest:set" references
};

// Used twice in sources(): in this order as the default set, and sorted as the command list. Being
// built at program start, these lists must exist before sources() first runs, so grants() must not
// be called from another file's static initialiser.
const std::vector<const char*> kMenu = {"new",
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
                                        "set_icon"};
const std::vector<const char*> kPath = {"resolve_directory", "resolve", "normalize", "join",
                                        "dirname",           "extname", "basename",  "is_absolute"};
const std::vector<const char*> kTray = {"new",
                                        "get_by_id",
                                        "remove_by_id",
                                        "set_icon",
                                        "set_menu",
                                        "set_tooltip",
                                        "set_title",
                                        "set_visible",
                                        "set_temp_dir_path",
                                        "set_icon_as_template",
                                        "set_icon_with_as_template",
                                        "set_show_menu_on_left_click"};

// Works on its own copy, so the list passed in keeps its order.
std::vector<const char*> sorted(std::vector<const char*> v) {
    // One side is made a std::string so that the text is compared; two plain pointers would be
    // ordered by address.
    std::sort(v.begin(), v.end(), [](const char* a, const char* b) { return std::string(a) < b; });
    return v;
}

// The entry "core" has no commands of its own. Its default set only refers to the default sets of
// other manifests, which the resolver follows in turn.
const std::vector<ManifestSource>& sources() {
    static const std::vector<ManifestSource> s = {
        {"core",
         {},
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
          "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
        {"core:app",
         {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
          "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
          "set_dock_visibility", "supports_multiple_windows", "toolkit_version", "version"},
         {"version", "name", "toolkit_version", "identifier", "bundle_type", "register_listener", "remove_listener",
          "supports_multiple_windows"}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
        {"core:image",
         {"from_bytes", "from_path", "new", "rgba", "size"},
         {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"core:menu", sorted(kMenu), kMenu},
        {"core:path", sorted(kPath), kPath},
        {"core:resources", {"close"}, {"close"}},
        {"core:tray", sorted(kTray), kTray},
        {"core:webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
          "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_position", "webview_show", "webview_size"},
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"core:window",
         {"activity_name",
          "available_monitors",
          "center",
          "close",
          "create",
          "current_monitor",
          "cursor_position",
          "destroy",
          "get_all_windows",
          "hide",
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
          "maximize",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "request_user_attention",
          "scale_factor",
          "scene_identifier",
          "set_always_on_bottom",
          "set_always_on_top",
          "set_background_color",
          "set_badge_count",
          "set_badge_label",
          "set_closable",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_decorations",
          "set_effects",
          "set_enabled",
          "set_focus",
          "set_focusable",
          "set_fullscreen",
          "set_fullscreen_on_monitor",
          "set_icon",
          "set_ignore_cursor_events",
          "set_max_size",
          "set_maximizable",
          "set_min_size",
          "set_minimizable",
          "set_overlay_icon",
          "set_position",
          "set_progress_bar",
          "set_resizable",
          "set_shadow",
          "set_simple_fullscreen",
          "set_size",
          "set_size_constraints",
          "set_skip_taskbar",
          "set_theme",
          "set_title",
          "set_title_bar_style",
          "set_visible_on_all_workspaces",
          "show",
          "start_dragging",
          "start_resize_dragging",
          "theme",
          "title",
          "toggle_maximize",
          "unmaximize",
          "unminimize"},
         {"get_all_windows",    "scale_factor",
          "inner_position",     "outer_position",
          "inner_size",         "outer_size",
          "is_fullscreen",      "is_minimized",
          "is_maximized",       "is_focused",
          "is_decorated",       "is_resizable",
          "is_maximizable",     "is_minimizable",
          "is_closable",        "is_visible",
          "is_enabled",         "title",
          "current_monitor",    "primary_monitor",
          "monitor_from_point", "available_monitors",
          "cursor_position",    "theme",
          "is_always_on_top",   "activity_name",
          "scene_identifier",   "internal_toggle_maximize"}},
        {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}},
        {"dialog", {"message", "open", "save"}, {"message", "save", "open"}},
        {"opener",
         {"open_path", "open_url", "reveal_item_in_dir"},
         {"open_url", "reveal_item_in_dir", "allow-default-urls"}},
        {"process", {"exit", "restart"}, {"exit", "restart"}},
        {"updater",
         {"check", "download", "download_and_install", "install"},
         {"check", "download", "install", "download_and_install"}},
    };
    return s;
}

// Permission identifiers use dashes while commands keep their underscores: the command "get_by_id"
// is granted by "allow-get-by-id".
std::string dashed(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// The four kinds of address the opener hands to the desktop.
std::vector<json> default_urls() {
    std::vector<json> v;
    // Each entry is an object with the single member "url", which is the name a caller has to pass
    // to scope_allows as `key`.
    for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) v.push_back(json{{"url", p}});
    return v;
}

PermissionManifest build_manifest(const ManifestSource& src) {
    PermissionManifest m;
    m.name = src.name;
    for (const char* c : src.commands) {
        // Every command yields a pair of permissions that differ in which list holds it. The
        // identifier is dashed, but the command is stored unchanged, because permitted compares it
        // exactly.
        m.permissions.push_back({"allow-" + dashed(c), {c}, {}, {}, {}});
        m.permissions.push_back({"deny-" + dashed(c), {}, {c}, {}, {}});
    }
    if (m.name == "dialog") {
        // Asking and confirming are both shown as a message box.
        for (const char* alias : {"ask", "confirm"}) {
            // These two names have no command of their own: "allow-ask" grants "message", just as
            // "allow-message" does.
            m.permissions.push_back({std::string("allow-") + alias, {"message"}, {}, {}, {}});
            m.permissions.push_back({std::string("deny-") + alias, {}, {"message"}, {}, {}});
        }
    }
    // This permission lists no commands. Applying it only adds address patterns to the opener's
    // scope, so opening an address also needs the command permission "allow-open-url".
    if (m.name == "opener") m.permissions.push_back({"allow-default-urls", {}, {}, default_urls(), {}});
    // Sorted only after the extra permissions are added, so they take their place in identifier
    // order too.
    std::sort(m.permissions.begin(), m.permissions.end(),
              [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });
    for (const char* d : src.defaults) {
        std::string entry = d;
        // Three spellings are accepted. "core:path:default" has a colon and is kept,
        // "allow-default-urls" already is an identifier and is kept, and the bare command
        // "open_url" becomes "allow-open-url".
        if (entry.find(':') != std::string::npos)
            m.default_set.permissions.push_back(entry);
        else if (entry.rfind("allow-", 0) == 0)
            m.default_set.permissions.push_back(entry);
        else
            m.default_set.permissions.push_back("allow-" + dashed(entry));
    }
    return m;
}

// What the window "main" is granted, for local pages only.
const std::vector<const char*> kMainCapability = {
    "core:default",
    "dialog:default",
    "opener:default",
    "updater:default",
    "process:allow-restart",
    "core:webview:allow-set-webview-zoom",
    "core:window:allow-close",
    "core:window:allow-destroy",
    "core:window:allow-minimize",
    "core:window:allow-set-fullscreen",
    "core:window:allow-start-dragging",
    "core:window:allow-toggle-maximize",
    "core:window:allow-internal-toggle-maximize",
    "core:window:allow-is-fullscreen",
    "core:window:allow-is-maximized",
};

// Writes into the Grants object it refers to. It adds to the command tables and scopes but never
// to `manifests`, so references to manifests stay valid while apply calls itself.
struct Resolver {
    Grants& g;

    const PermissionManifest& manifest(const std::string& name) const {
        for (const auto& m : g.manifests)
            if (m.name == name) return m;
        // A misspelt name in the built-in lists ends up here on the first use of grants(), rather
        // than silently granting less.
        throw std::logic_error("no permission manifest " + name);
    }

    // "manifest:identifier"; within a manifest's own default set a bare identifier is its own.
    void apply(const std::string& reference, const std::string& within) {
        std::string name = within, id = reference;
        // Splits at the last colon because manifest names can contain one:
        // "core:window:allow-close" gives "core:window" and "allow-close". A reference without a
        // colon stays within the manifest named by `within`.
        if (size_t colon = reference.rfind(':'); colon != std::string::npos) {
            name = reference.substr(0, colon);
            id = reference.substr(colon + 1);
        }
        const PermissionManifest& m = manifest(name);
        // A set is expanded by applying each of its entries, which may be sets themselves:
        // "core:default" leads to "core:path:default" and from there to "allow-resolve". A set
        // must not lead back to itself, as the recursion would then not end.
        if (id == m.default_set.identifier) {
            for (const auto& p : m.default_set.permissions) apply(p, m.name);
            return;
        }
        auto it = std::find_if(m.permissions.begin(), m.permissions.end(),
                               [&](const Permission& p) { return p.identifier == id; });
        if (it == m.permissions.end()) throw std::logic_error("no permission " + reference + " in " + name);
        // The key drops the "core:" part, so "core:window:allow-close" ends as a grant for
        // "plugin:window|close".
        const std::string component = component_of(m.name);
        CommandGrant grant{ExecutionContext::Local, {kMainWindow}, {}, std::nullopt};
        // A command reached by two routes gets two equal grants, as "internal_toggle_maximize"
        // does through the window defaults and its own capability line. Matching needs just one,
        // so the repeat changes nothing.
        for (const auto& c : it->allow)
            g.allowed[{"plugin:" + component + "|" + c, ExecutionContext::Local}].push_back(grant);
        for (const auto& c : it->deny)
            g.denied[{"plugin:" + component + "|" + c, ExecutionContext::Local}].push_back(grant);
        // The test avoids creating empty scope entries. Scopes are collected per component and do
        // not record a window, so they apply to whichever window asks.
        if (!it->scope_allow.empty() || !it->scope_deny.empty()) {
            ComponentScope& s = g.global_scope[component];
            s.allow.insert(s.allow.end(), it->scope_allow.begin(), it->scope_allow.end());
            s.deny.insert(s.deny.end(), it->scope_deny.begin(), it->scope_deny.end());
        }
    }
};

// An empty pattern list matches no window.
bool any_matches(const std::vector<std::string>& patterns, const std::string& label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, label); });
}

bool grant_matches(const std::map<CommandKey, std::vector<CommandGrant>>& table, const CommandKey& key,
                   const std::string& window) {
    auto it = table.find(key);
    // A command without an entry does not match. In the allow table that means refused, in the
    // deny table it means not denied.
    if (it == table.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& g) {
        // The window list holds patterns, so a label containing a star there would cover several
        // windows.
        return g.context == key.context && any_matches(g.windows, window);
    });
}

bool entry_matches(const std::vector<json>& entries, const std::string& key, const std::string& value) {
    return std::any_of(entries.begin(), entries.end(), [&](const json& e) {
        // Entries that lack this member, or hold something other than a string in it, are passed
        // over and do not count as a match.
        auto it = e.find(key);
        return it != e.end() && it->is_string() && glob_match(it->get<std::string>(), value);
    });
}

}  // namespace

std::string component_of(const std::string& manifest) {
    // Removes the five characters of "core:", so "core:window" becomes "window". Names without
    // that prefix, such as "dialog" or plain "core", come back unchanged.
    return manifest.rfind("core:", 0) == 0 ? manifest.substr(5) : manifest;
}

// Only the star is special: it stands for any run of characters, including none, and also crosses
// slashes. The whole text has to match, not just a part of it.
bool glob_match(const std::string& pattern, const std::string& text) {
    // Greedy match with one remembered star: linear in practice, no recursion.
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so a star in the pattern is a wildcard even where
        // the text itself has a star.
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first matches nothing; `resume` marks where the text after it begins,
            // should it have to take more.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // On a mismatch the last star takes one more character and matching restarts behind
            // it. For "a*c" on "abc", 'c' fails against 'b', `resume` moves from 1 to 2, and 'c'
            // then matches. Earlier stars need no retry, since the last one can absorb whatever
            // they would have.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over match nothing, so "ab*" accepts "ab"; any other leftover means the text was
    // too short.
    return p == pattern.size();
}

const std::vector<PermissionManifest>& permission_manifests() { return grants().manifests; }

const Grants& grants() {
    // A local static is initialised once, even when several threads make the first call together.
    // If building throws, nothing is kept and the next call tries again.
    static const Grants g = [] {
        Grants out;
        // All manifests are added before the first reference is applied, because "core:default"
        // reaches into many of them.
        for (const auto& s : sources()) out.manifests.push_back(build_manifest(s));
        Resolver r{out};
        // The second argument is empty because each capability line names its manifest in full.
        // From "process" only the restart permission is listed, so its "exit" command stays
        // refused.
        for (const char* p : kMainCapability) r.apply(p, "");
        return out;
    }();
    return g;
}

bool permitted(ExecutionContext context, const std::string& window, const std::string& command) {
    CommandKey key{command, context};
    const Grants& g = grants();
    // A deny outweighs any number of allows. `command` must have the stored form, for example
    // "plugin:window|close"; that one is permitted for "main" in the local context, while other
    // contexts have no entries at all.
    return grant_matches(g.allowed, key, window) && !grant_matches(g.denied, key, window);
}

std::string not_allowed_by_acl(const std::string& command) {
    return "Command " + quoted_value(command) + " not allowed by ACL";
}

bool scope_allows(const std::string& component, const std::string& key, const std::string& value) {
    const Grants& g = grants();
    auto it = g.global_scope.find(component);
    // A component without scope entries allows no value. `component` is the short name, such as
    // "opener".
    if (it == g.global_scope.end()) return false;
    // As with commands, a matching deny entry wins. For the opener, key "url" and value "tel:123"
    // match the pattern "tel:*" and are allowed.
    return entry_matches(it->second.allow, key, value) && !entry_matches(it->second.deny, key, value);
}

}  // namespace zuv::config
