#include "process/input.hpp"

#include "lib/text.hpp"

namespace zuv::process {

std::vector<std::string> Input::args() const {
    std::vector<std::string> a;
    if (still_image) a = {"-f", "image2", "-pattern_type", "none"};
    a.push_back("-i");
    a.push_back(path_text(path));
    return a;
}

bool pattern_like(const std::filesystem::path& path) { return path.native().find('%') != std::string::npos; }

}  // namespace zuv::process
