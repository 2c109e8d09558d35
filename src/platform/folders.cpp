/*
 * Builds per-user paths from environment variables, falling back to fixed places under the home
 * folder. Nothing is created here, and the returned folder is not checked to exist.
 */
#include "platform/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/context.hpp"

namespace fs = std::filesystem;

namespace zuv::platform {

namespace {

Result<fs::path> home() {
    const char* h = std::getenv("HOME");
    if (!h || !*h || h[0] != '/') return AppError::shell("unknown home directory");
    return fs::path(h);
}

Result<fs::path> xdg(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v && v[0] == '/') return fs::path(v);  // relative values are ignored, as the base-directory rules say
    // HOME is consulted only here, so an absolute XDG value works even when HOME is unset.
    ZUV_ASSIGN(fs::path h, home());
    return h / fallback;
}

}  // namespace

Result<fs::path> home_dir() { return home(); }

Result<fs::path> config_dir() {
    ZUV_ASSIGN(fs::path base, xdg("XDG_CONFIG_HOME", ".config"));
    return base / config::kIdentifier;
}

Result<fs::path> data_dir() {
    ZUV_ASSIGN(fs::path base, xdg("XDG_DATA_HOME", ".local/share"));
    return base / config::kIdentifier;
}

Result<fs::path> documents_dir() {
    ZUV_ASSIGN(fs::path h, home());
    ZUV_ASSIGN(fs::path cfg, xdg("XDG_CONFIG_HOME", ".config"));
    std::ifstream in(cfg / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0) v = h.string() + v.substr(5);
        // The first usable entry wins: with home /home/u, "$HOME/Papers" loses its quotes and
        // becomes /home/u/Papers. A plain "$HOME" is passed over, since user-dirs marks a disabled
        // folder that way.
        if (!v.empty() && v[0] == '/' && fs::path(v) != h) return fs::path(v);
    }
    return h / "Documents";
}

}  // namespace zuv::platform
