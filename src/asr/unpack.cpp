// Unpacking an engine archive. Every folder and file is made relative to its parent's open descriptor
// with links never followed, so no entry, and nothing placed in the folder meanwhile, can lead a write
// outside the engine folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "asr/install.hpp"

namespace fs = std::filesystem;

namespace zuv::asr {

namespace {

AppError unpack_error(const std::string& e) { return app_error_message("Couldn't unpack the speech engine: " + e); }

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

// Owns the libzip handle, so that an early return while unpacking still closes the archive.
struct ZipArchive {
    zip_t* z = nullptr;
    ~ZipArchive() {
        if (z) zip_discard(z);  // read only: nothing to write back
    }
};

// Closes the entry on the error paths. entry_write closes it by hand on success and sets `f` back
// to null, so that it is not closed twice.
struct ZipEntryFile {
    zip_file_t* f = nullptr;
    ~ZipEntryFile() {
        if (f) zip_fclose(f);
    }
};

// True for "C:" and also for "C:x", since only the first two bytes are looked at.
bool is_drive(const std::string& part) {
    return part.size() >= 2 && part[1] == ':' &&
           ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z'));
}

// The components of an entry's name below the folder, or the reason it is refused. Either slash
// separates; "." and empty components are dropped.
std::string name_split(const std::string& name, std::vector<std::string>& parts) {
    // Refused first, because speech_engine_unzip later calls name.back(), which needs at least one
    // character.
    if (name.empty()) return "an entry has no name";
    if (name.find('\0') != std::string::npos) return "the entry name \"" + name + "\" holds a NUL byte";
    if (name[0] == '/' || name[0] == '\\') return "the entry \"" + name + "\" has an absolute path";
    std::string part;
    // Ends one component and gives the reason for a refusal, or "" when it is fine. The drive test
    // holds until a first component has been kept, so "./C:/x" is refused like "C:/x", while
    // "a/C:" passes as an ordinary name.
    auto take = [&]() -> std::string {
        if (part == "..") return "the entry \"" + name + "\" leads outside the engine folder";
        if (parts.empty() && is_drive(part)) return "the entry \"" + name + "\" has a drive prefix";
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
        return "";
    };
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (std::string why = take(); !why.empty()) return why;
        } else {
            part.push_back(c);
        }
    }
    // The last component has no slash after it, so the loop has not taken it yet. For "lib/" it is
    // empty and dropped, leaving {"lib"}; "lib//./a.so" gives {"lib", "a.so"}.
    return take();
}

// Sole owner of a descriptor; -1 stands for none. Move assignment swaps, so the descriptor held
// before is closed when the moved-from object ends.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// O_NOFOLLOW guards only the last component of a path, which is why subfolder opens a single name
// at a time instead of a joined path.
constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` inside `parent`, made when missing; a link or a file there is refused.
Result<Fd> subfolder(int parent, const std::string& name, const std::string& entry) {
    // EEXIST is usual, as many entries share a folder. It may also mean a link or a file, and the
    // openat below then fails on that.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
        return unpack_error(entry + ": " + errno_text(errno));
    int fd = ::openat(parent, name.c_str(), kDirOpen);
    if (fd < 0) return unpack_error(entry + ": " + errno_text(errno));
    return Fd(fd);
}

// Copies one entry into `leaf` inside the open `folder`; `name` is the full entry name and serves
// the messages only. A file cut short by a failure is left in place.
Status entry_write(zip_t* z, zip_uint64_t index, int folder, const std::string& leaf, const std::string& name,
                   mode_t mode) {
    ZipEntryFile in;
    in.f = zip_fopen_index(z, index, 0);
    if (!in.f) return unpack_error(name + ": " + zip_strerror(z));
    // O_TRUNC lets a file from an earlier unpacking, or an earlier entry of the same name, be
    // overwritten: the last one wins. With O_NOFOLLOW a link under that name makes the open fail.
    int fd = ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return unpack_error(name + ": " + errno_text(errno));
    Fd out(fd);
    // The mode given to openat is narrowed by the umask and ignored for a file that already
    // exists. Under umask 077, for example, 0755 would become 0700 and other users could not run
    // the engine.
    if (::fchmod(out.get(), mode) != 0) return unpack_error(name + ": " + errno_text(errno));
    std::vector<char> buf(1 << 16);
    for (;;) {
        zip_int64_t n = zip_fread(in.f, buf.data(), buf.size());
        if (n < 0) return unpack_error(name + ": " + zip_file_strerror(in.f));
        if (n == 0) break;
        const char* p = buf.data();
        size_t left = static_cast<size_t>(n);
        // write may take fewer bytes than offered: if it takes 4096 of 65536, the next pass offers
        // the remaining 61440 from where it stopped.
        while (left > 0) {
            ssize_t w = ::write(out.get(), p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return unpack_error(name + ": " + errno_text(errno));
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    // Closed by hand because the destructor would drop the error code that zip_fclose returns.
    int closed = zip_fclose(in.f);
    in.f = nullptr;
    if (closed != 0) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, closed);
        std::string e = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return unpack_error(name + ": " + e);
    }
    return {};
}

}  // namespace

// Checks each entry just before writing it, not the whole archive beforehand, so a refusal leaves
// the entries already written in the folder. The caller has to treat the folder as incomplete
// after a failure.
Status speech_engine_unzip(FileHandle archive, const fs::path& folder) {
    // The offset belongs to the open file and may have been left anywhere by earlier use.
    if (::lseek(archive.get(), 0, SEEK_SET) < 0) return AppError::io(std::error_code(errno, std::system_category()));
    int err = 0;
    ZipArchive za;
    za.z = zip_fdopen(archive.get(), ZIP_RDONLY, &err);
    if (!za.z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string e = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return app_error_message("The download isn't a valid zip: " + e);
    }
    // Released only after zip_fdopen has succeeded; on the failure path above, the descriptor
    // still belongs to `archive`.
    archive.release();  // the archive owns the descriptor now

    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) return unpack_error(ec.message());
    // A folder that is already there is accepted and its other files stay. The open below refuses
    // a link or a file in its place.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return unpack_error(errno_text(errno));
    int root_fd = ::open(folder.c_str(), kDirOpen);
    if (root_fd < 0) return unpack_error(errno_text(errno));
    const Fd root(root_fd);

    const zip_int64_t count = zip_get_num_entries(za.z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za.z, index, 0);
        if (!raw) return unpack_error(zip_strerror(za.z));
        const std::string name(raw);
        std::vector<std::string> parts;
        if (std::string why = name_split(name, parts); !why.empty()) return unpack_error(why);

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za.z, index, 0, &opsys, &attributes);
        // Unix archivers keep the file mode in the upper 16 bits: 0x81ED0000 gives octal 100755, a
        // plain file with mode 755. For other systems the mode is 0 and the name alone tells a
        // folder from a file.
        const mode_t unix_mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        const mode_t type = unix_mode & S_IFMT;
        const bool folder_entry = name.back() == '/' || name.back() == '\\' || type == S_IFDIR;
        if (type == S_IFLNK) return unpack_error("the entry \"" + name + "\" is a link");
        if (type != 0 && type != S_IFREG && type != S_IFDIR)
            return unpack_error("the entry \"" + name + "\" is not a plain file or folder");
        if (parts.empty()) {
            if (folder_entry) continue;  // the folder itself
            return unpack_error("the entry \"" + name + "\" has no file name");
        }

        // Walk down from the folder's own descriptor, one component at a time.
        Fd at(::dup(root.get()));
        if (at.get() < 0) return unpack_error(errno_text(errno));
        // A file's last component is its own name: "bin/lib/a.so" walks two folders and writes
        // "a.so", while "bin/lib/" walks both of its parts and writes nothing.
        const size_t folders = folder_entry ? parts.size() : parts.size() - 1;
        for (size_t k = 0; k < folders; ++k) {
            Result<Fd> next = subfolder(at.get(), parts[k], name);
            if (!next.ok()) return std::move(next).error();
            at = std::move(next).value();
        }
        if (folder_entry) continue;
        // One execute bit for anyone is enough for 0755; an entry without a Unix mode gets 0644.
        const mode_t mode = (unix_mode & 0111) ? 0755 : 0644;  // never setuid, setgid or sticky
        if (Status w = entry_write(za.z, index, at.get(), parts.back(), name, mode); !w.ok()) return w;
    }
    return {};
}

}  // namespace zuv::asr
