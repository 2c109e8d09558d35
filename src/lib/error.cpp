#include "lib/error.hpp"

#include <chrono>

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

namespace {

// Bytes that are not valid UTF-8 become U+FFFD, as the name is turned into text.
std::string lossy_utf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool good = len > 0 && i + len <= in.size();
        for (size_t k = 1; good && k < len; ++k)
            good = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (good && len > 1) {
            // Reject overlong forms and surrogates.
            unsigned char c1 = static_cast<unsigned char>(in[i + 1]);
            if ((len == 2 && c < 0xC2) || (len == 3 && c == 0xE0 && c1 < 0xA0) ||
                (len == 3 && c == 0xED && c1 >= 0xA0) || (len == 4 && c == 0xF0 && c1 < 0x90) ||
                (len == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90))))
                good = false;
        }
        if (good) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

}  // namespace

std::filesystem::path part_path(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    std::string stem = name, ext;
    if (name != "..") {
        auto dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0) {
            stem = name.substr(0, dot);
            ext = name.substr(dot + 1);
        }
    }
    std::string file = lossy_utf8(stem) + ".part." + lossy_utf8(ext);
    if (!path.has_filename()) return path / file;
    return path.parent_path() / file;
}

}  // namespace zuv
