// The user's own files (the recent-projects list, the settings): written so that only the user can read them.
#pragma once

#include <filesystem>
#include <string_view>

#include "lib/result.hpp"

namespace zuv {

// Creates the folder and every missing parent as 0700 (mkdir's own mode, which the umask can only narrow,
// never widen); folders that exist are left as they are.
Status private_folders_create(const std::filesystem::path& folder);

// Writes the whole text to the file's part_path sibling, created anew as 0600 (an earlier part file is
// removed first, so its mode never carries over; a link in its place is not followed), and renames it onto
// the file, so a crash leaves the old content or the new. The part file goes on any failure.
Status private_file_write(const std::filesystem::path& file, std::string_view text);

}  // namespace zuv
