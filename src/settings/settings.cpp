#include "settings/settings.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "command/runtime.hpp"
#include "lib/files.hpp"
#include "lib/json.hpp"
#include "platform/folders.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace zuv::settings {

namespace {

bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
        if ((len == 2 && c < 0xC2) || (len == 3 && c == 0xE0 && c1 < 0xA0) || (len == 3 && c == 0xED && c1 >= 0xA0) ||
            (len == 4 && c == 0xF0 && c1 < 0x90) || (len == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90))))
            return false;
        i += len;
    }
    return true;
}

AppError errno_io(int e) { return AppError::io(std::error_code(e, std::system_category())); }

// One strand on the blocking pool: saves run one at a time, in the order they were posted.
asio::strand<asio::thread_pool::executor_type>& save_strand() {
    static asio::strand<asio::thread_pool::executor_type> s =
        asio::make_strand(command::blocking_pool().get_executor());
    return s;
}

}  // namespace

Result<fs::path> settings_path() {
    auto dir = platform::config_dir();
    if (!dir.ok()) return std::move(dir).error();
    return *dir / "settings.json";
}

Result<std::optional<std::string>> settings_read(const fs::path& file) {
    std::error_code ec;
    auto st = fs::status(file, ec);
    if (ec || !fs::exists(st)) {
        if (!ec || ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
        return AppError::io(ec);
    }
    if (fs::is_directory(st)) return errno_io(EISDIR);
    std::ifstream in(file, std::ios::binary);
    if (!in) return errno_io(errno ? errno : EACCES);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return errno_io(EIO);
    std::string text = ss.str();
    if (!valid_utf8(text)) return AppError::io("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(text));
}

Status settings_write(const fs::path& file, const std::string& json) {
    ZUV_TRY(json_check(json));
    // The user's preferences are the user's alone: 0600 in a 0700 folder.
    ZUV_TRY(private_folders_create(file.parent_path()));
    return private_file_write(file, json);
}

asio::awaitable<Result<std::optional<std::string>>> settings_load() {
    auto file = settings_path();
    if (!file.ok()) co_return std::move(file).error();
    fs::path f = *file;
    auto read = [f] { return settings_read(f); };
    auto r = co_await command::run_blocking(std::move(read));
    co_return r;
}

asio::awaitable<Status> settings_save_to(fs::path file, std::string json) {
    // Posted to the strand before the first suspension, so the order of calls is the order of writes. The
    // work reads the frame's own file and text (the frame waits meanwhile): g++ 12 mishandles coroutine
    // parameters moved into a capture within a co_await expression.
    const fs::path* fp = &file;
    const std::string* jp = &json;
    auto init = [](auto handler, const fs::path* f, const std::string* j) {
        asio::post(save_strand(), [f, j, h = std::move(handler)]() mutable {
            std::optional<Status> s(settings_write(*f, *j));
            auto ex = asio::get_associated_executor(h);
            asio::post(ex, [h = std::move(h), s = std::move(s)]() mutable { std::move(h)(std::move(s)); });
        });
    };
    std::optional<Status> r = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<Status>)>(
        init, asio::use_awaitable, fp, jp);
    co_return std::move(*r);
}

asio::awaitable<Status> settings_save(std::string json) {
    // Refuse what is not JSON before anything else (nothing is touched).
    if (auto checked = json_check(json); !checked.ok()) co_return std::move(checked).error();
    auto file = settings_path();
    if (!file.ok()) co_return std::move(file).error();
    fs::path f = *file;
    auto r = co_await settings_save_to(std::move(f), std::move(json));
    co_return r;
}

}  // namespace zuv::settings
