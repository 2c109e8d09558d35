// What the machine's OpenGL draws with, as far as it can be told without making a GL context.
#pragma once

#include <filesystem>

namespace zuv::platform {

// Whether OpenGL here can only be drawn by the processor (Mesa's software rasteriser): asked for through
// LIBGL_ALWAYS_SOFTWARE (Mesa's reading: 1, true, y or yes in any case), or no GPU render node
// (`renderD*`) in `dri`, so no driver has a GPU to draw with.
bool gl_software_only(const char* always_software, const std::filesystem::path& dri);

// The same for this process: its environment and /dev/dri.
bool gl_software_only();

}  // namespace zuv::platform
