// The application context: identity, the window definition, plugin settings and the embedded interface.
// Built once at start-up from constants.
#pragma once

#include <string>
#include <vector>

namespace zuv::config {

struct AssetTable;

inline constexpr const char* kProductName = "Zuv";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "com.talvor.zuv";
inline constexpr const char* kDescription = "Zuv - AI video editor by Talvor";
inline constexpr const char* kDeepLinkScheme = "zuv";

struct WindowDefinition {
    std::string label = "main";
    std::string title = "Zuv — AI video editor";
    std::string url = "index.html";
    double width = 1440, height = 900;
    double min_width = 1100, min_height = 680;
    bool center = true;
    bool decorations = false;
    bool resizable = true;
    std::string background = "#0B0B0C";
};

struct AppContext {
    std::string product_name = kProductName;
    std::string version = kVersion;
    std::string identifier = kIdentifier;
    std::string description = kDescription;
    std::vector<WindowDefinition> windows;
    std::vector<std::string> deep_link_schemes;
    const AssetTable* assets = nullptr;
};

// Builds the context around the embedded asset table.
AppContext generated_context(const AssetTable& assets);

}  // namespace zuv::config
