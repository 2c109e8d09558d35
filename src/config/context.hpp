// The application context: identity, the window definition, plugin settings, package information, the
// permission grants, the embedded interface. Built once at start-up from constants; nothing in it is read from disk or
// changes later.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuv::config {

struct AssetTable;
struct Grants;

inline constexpr const char* kProductName = "Zuv";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "com.talvor.zuv";
inline constexpr const char* kDescription = "Zuv - AI video editor by Talvor";
inline constexpr const char* kDeepLinkScheme = "zuv";
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kDevServer = "http://127.0.0.1:5173/";
inline constexpr const char* kFrontendDist = "../dist";
inline constexpr const char* kUpdatePath = "/api/releases/zuv/update/{{target}}/{{arch}}/{{current_version}}";

// The window "main". Every flag not listed is off; x, y, maximum size, user agent, theme, parent, proxy
// and data folder are not set.
struct WindowDefinition {
    std::string label = kMainWindow;
    std::string title = "Zuv — AI video editor";
    std::string url = "index.html";
    double width = 1440, height = 900;
    double min_width = 1100, min_height = 680;
    bool center = true;
    bool decorations = false;
    bool resizable = true;
    std::string background = "#0B0B0C";
    // red, green, blue, alpha of `background`
    unsigned char background_rgba[4] = {11, 11, 12, 255};

    bool create = true, visible = true, focus = true, focusable = true, maximizable = true, minimizable = true,
         closable = true, shadow = true, drag_drop_enabled = true, allow_link_preview = true;
    bool fullscreen = false, maximized = false, transparent = false, always_on_top = false, always_on_bottom = false,
         visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false, hidden_title = false,
         accept_first_mouse = false, incognito = false, zoom_hotkeys_enabled = false,
         browser_extensions_enabled = false, use_https_scheme = false;
};

struct SemVer {
    int major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
    std::string name = kProductName;
    SemVer version;
    std::string authors = "Talvor";
    std::string description = kDescription;
    std::string crate_name = "zuv";  // the short package name
};

struct BuildSettings {
    std::string dev_url = kDevServer;  // only development builds load the interface from here
    std::string frontend_dist = kFrontendDist;
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::vector<std::string> external_bin;  // programs shipped beside the executable
};

struct SecuritySettings {
    bool content_security_policy = false;  // no policy is sent with the pages
    bool asset_protocol = true;            // scope empty at start; grants are made at run time
};

struct AppContext {
    std::string product_name = kProductName;
    std::string version = kVersion;
    std::string identifier = kIdentifier;
    std::string description = kDescription;
    std::vector<WindowDefinition> windows;
    std::vector<std::string> deep_link_schemes;
    SecuritySettings security;
    BuildSettings build;
    BundleSettings bundle;
    // plugin name → its settings: "deep-link" and "updater"
    std::map<std::string, nlohmann::json> plugins;
    PackageInfo package;
    const AssetTable* assets = nullptr;
    const Grants* grants = nullptr;  // the permission manifests and the grants of "main" (config/grants.hpp)

    // The definition of the window with this label, or null.
    const WindowDefinition* window(const std::string& label) const;
};

// "1.2.3" → {1, 2, 3}; throws std::invalid_argument on anything else.
SemVer parse_semver(const std::string& text);

// Builds the context around the embedded asset table.
AppContext generated_context(const AssetTable& assets);

}  // namespace zuv::config
