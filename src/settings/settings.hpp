// The settings file: the interface's preferences, one opaque JSON text in settings.json of the configuration
// folder. The backend checks only that the text is JSON and stores it byte for byte.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/result.hpp"

namespace zuv::settings {

// The configuration folder joined with "settings.json"; a folder that cannot be resolved is a Shell error.
Result<std::filesystem::path> settings_path();

// The file's text, or nullopt when it does not exist. Invalid UTF-8, no access, a folder of that name: Io.
Result<std::optional<std::string>> settings_read(const std::filesystem::path& file);
// Checks the text is JSON (else Json error, nothing touched), creates the folders, writes the text to the
// part_path sibling and renames it onto the file (Io errors; the old file stays on every failure).
// Blocking; callers from the task runtime go through settings_save.
Status settings_write(const std::filesystem::path& file, const std::string& json);

// settings_load / settings_save as the commands run them: off the I/O threads, and saves one after the
// other in the order they were called (each save's write and rename end before the next one starts).
boost::asio::awaitable<Result<std::optional<std::string>>> settings_load();
boost::asio::awaitable<Status> settings_save(std::string json);
// The same with the file given (tests).
boost::asio::awaitable<Status> settings_save_to(std::filesystem::path file, std::string json);

}  // namespace zuv::settings
