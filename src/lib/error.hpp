// The one failure value every command returns. Its text reaches the interface as the call's failure string.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

namespace zuv {

class AppError {
public:
    enum class Kind { Message, Io, Database, Json, Shell, Cancelled };

    AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    static AppError message(std::string_view text) { return {Kind::Message, std::string(text)}; }
    static AppError io(std::string_view text) { return {Kind::Io, std::string(text)}; }
    static AppError io(const std::error_code& ec);
    static AppError database(std::string_view text) { return {Kind::Database, std::string(text)}; }
    static AppError json(std::string_view text) { return {Kind::Json, std::string(text)}; }
    static AppError shell(std::string_view text) { return {Kind::Shell, std::string(text)}; }
    // Work stopped on request (a job cancelled, a child killed); the user sees "Cancelled".
    static AppError cancelled() { return {Kind::Cancelled, "Cancelled"}; }

    Kind kind() const { return kind_; }
    // The inner text without the kind's prefix.
    const std::string& detail() const { return text_; }
    // What the user sees: the kind's prefix and the inner text.
    std::string display() const;

    bool is_cancelled() const { return kind_ == Kind::Cancelled; }

private:
    Kind kind_;
    std::string text_;
};

AppError app_error_message(std::string_view text);
std::string app_error_display(const AppError& e);
// A JSON string holding the error's display text: the form in which every failing command answers.
nlohmann::json app_error_ipc(const AppError& e);

// Milliseconds since 1970-01-01 UTC; 0 when the clock stands before 1970.
int64_t unix_millis_now();
// Same rule for an arbitrary time point (testable).
int64_t unix_millis_of(std::chrono::system_clock::time_point tp);

// The temporary sibling a file is written to before it is renamed into place: stem + ".part." + extension.
std::filesystem::path part_path(const std::filesystem::path& path);
// A temporary sibling of this writer's own: stem + "." + 16 hex digits + ".part." + extension, the digits
// different at every call, so two writers of one file never share their temporary file.
std::filesystem::path unique_part_path(const std::filesystem::path& path);

}  // namespace zuv
