/*
 * Judges from an environment value and the names in a device folder whether OpenGL has a GPU to
 * draw with.
 */
#include "platform/graphics.hpp"

#include <strings.h>

#include <cstdlib>
#include <system_error>

namespace zuv::platform {

namespace fs = std::filesystem;

bool gl_software_only(const char* always_software, const fs::path& dri) {
    if (always_software) {
        for (const char* yes : {"1", "true", "y", "yes"})
            if (::strcasecmp(always_software, yes) == 0) return true;
    }
    std::error_code ec;
    // A missing or unreadable folder sets ec, which ends the loop at once and gives the software
    // answer.
    for (fs::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
    return true;
}

bool gl_software_only() { return gl_software_only(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri"); }

}  // namespace zuv::platform
