/*
 * Assembles the application context in one pass from built-in constants, and parses the version
 * text into numbers on the way. The asset table and the grants are stored as pointers, not copies,
 * so the table passed in must outlive the context.
 */
#include "config/context.hpp"

#include "config/grants.hpp"

#include <stdexcept>

// The platform server in front of the updater's path, and the public key update packages are signed with;
// both come with a release build (the default names no real host).
#ifndef ZUV_PLATFORM_BASE
#define ZUV_PLATFORM_BASE "https://platform.zuv.invalid"
#endif
#ifndef ZUV_UPDATER_PUBKEY
#define ZUV_UPDATER_PUBKEY ""
#endif

namespace zuv::config {

SemVer parse_semver(const std::string& text) {
    SemVer v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = pos;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // Nine digits at most keeps std::stoi within int. A leading zero is allowed only for zero
        // itself: "0.1.0" passes, "1.02.3" throws.
        if (end == pos || end - pos > 9 || (end - pos > 1 && text[pos] == '0'))
            throw std::invalid_argument("not a version: " + text);
        *parts[i] = std::stoi(text.substr(pos, end - pos));
        if (i < 2) {
            if (end >= text.size() || text[end] != '.') throw std::invalid_argument("not a version: " + text);
            pos = end + 1;
        } else if (end != text.size()) {
            // Nothing may follow the patch number, so "1.2.3-beta" throws.
            throw std::invalid_argument("not a version: " + text);
        }
    }
    return v;
}

const WindowDefinition* AppContext::window(const std::string& label) const {
    // The first match wins. The pointer refers into `windows` and is lost if that vector is
    // changed.
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

AppContext generated_context(const AssetTable& assets) {
    AppContext ctx;
    ctx.windows.push_back(WindowDefinition{});
    ctx.deep_link_schemes = {kDeepLinkScheme};
    ctx.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};
    ctx.bundle.external_bin = {"binaries/ffmpeg", "binaries/ffprobe"};

    nlohmann::json schemes = nlohmann::json::array();
    schemes.push_back(kDeepLinkScheme);
    nlohmann::json deep_link;
    deep_link["desktop"]["schemes"] = schemes;
    ctx.plugins["deep-link"] = deep_link;

    nlohmann::json updater;
    updater["endpoints"] = nlohmann::json::array();
    // The placeholders in the path are left unfilled here.
    updater["endpoints"].push_back(std::string(ZUV_PLATFORM_BASE) + kUpdatePath);
    updater["pubkey"] = ZUV_UPDATER_PUBKEY;
    updater["windows"]["installMode"] = "passive";
    ctx.plugins["updater"] = updater;

    // A malformed version constant throws here, so no context is built.
    ctx.package.version = parse_semver(kVersion);
    ctx.assets = &assets;
    ctx.grants = &grants();
    return ctx;
}

}  // namespace zuv::config
