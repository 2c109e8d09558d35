// How FFmpeg is told which file to read and which file to write, so that a path means that one file.
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <vector>

namespace zuv::process {

// A file FFmpeg reads. A still image goes to FFmpeg's image reader as that one file: left to itself, the
// reader takes a "%" in the path ("Edit 100%done/…", "still%d.png") as a frame-number pattern and opens
// other files, or none. Other readers never expand the name.
struct Input {
    std::filesystem::path path;
    bool still_image = false;

    template <class P>
    requires std::constructible_from<std::filesystem::path, P> Input(P&& p, bool still = false)
            : path(std::forward<P>(p)), still_image(still) {}
    // ["-f", "image2", "-pattern_type", "none",] "-i", path
    std::vector<std::string> args() const;
};

// Before a single-picture output: write exactly the named file, whatever "%" it holds.
inline const std::vector<std::string> kOnePictureOutput{"-update", "1"};

// The path contains a "%": only then can FFmpeg read it as a pattern.
bool pattern_like(const std::filesystem::path& path);

}  // namespace zuv::process
