/*
 * Creates missing folders from the top down, and replaces a file by writing a sibling in full and
 * renaming it over the target. System call failures come back as an AppError holding the errno.
 */
#include "lib/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "lib/error.hpp"

namespace fs = std::filesystem;

namespace zuv {

namespace {

AppError errno_error(int e) { return AppError::io(std::error_code(e, std::system_category())); }

}  // namespace

Status private_folders_create(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // A relative path ends at an empty parent, while a root is its own parent and needs the break.
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // Collected deepest first, so walked backwards: for `/a/b/c` with only `/a` present, `/a/b` is
    // made before `/a/b/c`. EEXIST passes because another process may have made the folder
    // meanwhile.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno_error(errno);
    return {};
}

Status private_file_write(const fs::path& file, std::string_view text) {
    const fs::path part = part_path(file);
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) return errno_error(errno);
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno_error(errno);
    // The errno value arrives as an argument because close and unlink may overwrite errno.
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(part.c_str());
        return errno_error(e);
    };
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so EIO stands in and the loop cannot spin.
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(part.c_str());
        return errno_error(e);
    }
    if (::rename(part.c_str(), file.c_str()) != 0) {
        int e = errno;
        ::unlink(part.c_str());
        return errno_error(e);
    }
    return {};
}

}  // namespace zuv
