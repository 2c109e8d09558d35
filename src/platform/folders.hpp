// Where the application keeps its files: XDG base directories, joined with the application identifier.
#pragma once

#include <filesystem>

#include "lib/result.hpp"

namespace zuv::platform {

// $XDG_CONFIG_HOME (else ~/.config) / com.talvor.zuv — settings.json and the recent-projects files.
Result<std::filesystem::path> config_dir();
// $XDG_DATA_HOME (else ~/.local/share) / com.talvor.zuv — speech engines and models.
Result<std::filesystem::path> data_dir();
// The user's home folder ($HOME, which must be a full path).
Result<std::filesystem::path> home_dir();
// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
Result<std::filesystem::path> documents_dir();

}  // namespace zuv::platform
