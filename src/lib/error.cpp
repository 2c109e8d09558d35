/*
 * Turns failures into display text, reads the wall clock in milliseconds, and names temporary
 * files beside their target. unique_part_path only puts a tag into the file name and passes the
 * result to part_path, which adds the ".part." piece.
 */
#include "lib/error.hpp"

#include "lib/text.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

namespace zuv {

AppError AppError::io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }

std::string AppError::display() const {
    switch (kind_) {
        case Kind::Message: return text_;
        case Kind::Io: return "file error: " + text_;
        case Kind::Database: return "database error: " + text_;
        case Kind::Json: return "bad JSON: " + text_;
        case Kind::Shell: return text_;
        case Kind::Cancelled: return text_;
    }
    return text_;
}

AppError app_error_message(std::string_view text) { return AppError::message(text); }

std::string app_error_display(const AppError& e) { return e.display(); }

nlohmann::json app_error_ipc(const AppError& e) { return nlohmann::json(e.display()); }

int64_t unix_millis_of(std::chrono::system_clock::time_point tp) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

int64_t unix_millis_now() { return unix_millis_of(std::chrono::system_clock::now()); }

std::filesystem::path part_path(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    std::string stem = name, ext;
    if (name != "..") {
        auto dot = name.rfind('.');
        // The last dot splits the name, so "a.tar.gz" becomes "a.tar.part.gz". A leading dot
        // belongs to the stem: ".env" becomes ".env.part.".
        if (dot != std::string::npos && dot != 0) {
            stem = name.substr(0, dot);
            ext = name.substr(dot + 1);
        }
    }
    std::string file = utf8_lossy(stem) + ".part." + utf8_lossy(ext);
    if (!path.has_filename()) return path / file;
    return path.parent_path() / file;
}

std::filesystem::path unique_part_path(const std::filesystem::path& path) {
    // Seeded once per process from 64 random bits, then advanced atomically, so threads get
    // different values. The step is odd, so a value returns only after 2^64 calls.
    static std::atomic<uint64_t> next{std::random_device{}() | (uint64_t(std::random_device{}()) << 32)};
    uint64_t v = next.fetch_add(0x9e3779b97f4a7c15ull);
    // 16 hex digits and the terminating zero.
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(v));
    std::filesystem::path p = path;
    std::string ext = p.extension().string();
    // The tag goes before the extension so part_path still splits at the real one: "clip.mp4"
    // becomes "clip.<tag>.mp4", then "clip.<tag>.part.mp4".
    p.replace_filename(p.stem().string() + "." + tag + ext);
    return part_path(p);
}

}  // namespace zuv
