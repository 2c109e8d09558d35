// The native open and save dialogs as commands see them. The shell implements them: GTK's file chooser in
// the desktop window, prepared answers (`--dialog-answers FILE`) in a headless run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace zuv::command {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "mp4"
};

struct OpenOptions {
    bool directory = false;
    bool multiple = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
};

struct SaveOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

// The chosen paths; empty when the user cancelled.
using OpenDone = std::function<void(Result<std::vector<std::string>>)>;
// The chosen path; nullopt when the user cancelled.
using SaveDone = std::function<void(Result<std::optional<std::string>>)>;

// Callers on any thread; `done` runs exactly once, on the window's thread or at once.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void open(const OpenOptions& options, OpenDone done) = 0;
    virtual void save(const SaveOptions& options, SaveDone done) = 0;
};

}  // namespace zuv::command
