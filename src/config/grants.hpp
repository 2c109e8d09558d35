// The permission grants of the built-in commands: what each component of the shell can grant (its
// manifest), and what the window "main" is granted. Constants of the program, resolved once on first use;
// nothing changes them at run time. The program's own commands are not checked here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuv::config {

// Where the calling page comes from: the application's own pages, or an outside address.
enum class ExecutionContext { Local, Remote };

struct Permission {
    std::string identifier;          // "allow-set-webview-zoom"
    std::vector<std::string> allow;  // commands it allows
    std::vector<std::string> deny;   // commands it denies
    std::vector<nlohmann::json> scope_allow, scope_deny;
};

struct PermissionSet {
    std::string identifier = "default";
    // Permission identifiers of the same manifest ("allow-open"), or other sets ("core:path:default").
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::string name;                     // "core:window", "dialog"
    std::vector<Permission> permissions;  // ordered by identifier
    PermissionSet default_set;
};

// "plugin:<component>|<command>" together with the calling page's context.
struct CommandKey {
    std::string name;
    ExecutionContext context = ExecutionContext::Local;
    auto operator<=>(const CommandKey&) const = default;
};

struct CommandGrant {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;   // window-label patterns
    std::vector<std::string> webviews;  // web-view label patterns
    std::optional<size_t> scope;        // a command-specific scope; none are defined
};

// Scope entries that hold for every command of one component.
struct ComponentScope {
    std::vector<nlohmann::json> allow, deny;
};

struct Grants {
    std::vector<PermissionManifest> manifests;
    std::map<CommandKey, std::vector<CommandGrant>> allowed;
    std::map<CommandKey, std::vector<CommandGrant>> denied;
    std::map<std::string, ComponentScope> global_scope;  // by component name ("opener")
};

// The 15 manifests, in their fixed order.
const std::vector<PermissionManifest>& permission_manifests();

// The manifests and what the window "main" is granted, built on first use.
const Grants& grants();

// "core:window" → "window"; other manifest names are their component's.
std::string component_of(const std::string& manifest);

// A pattern where "*" stands for any run of characters (none included); everything else matches itself.
bool glob_match(const std::string& pattern, const std::string& text);

// Whether a built-in command may run for a page of this context in the window with this label: a grant of
// its key whose window patterns match the label, and no denial.
bool permitted(ExecutionContext context, const std::string& window, const std::string& command);

// The refusal of a command that is not granted.
std::string not_allowed_by_acl(const std::string& command);

// Whether `value` is allowed under `key` by the component's global scope: an allowed entry's pattern
// matches it and no denied entry's does.
bool scope_allows(const std::string& component, const std::string& key, const std::string& value);

}  // namespace zuv::config
