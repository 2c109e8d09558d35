/*
 * Asks a server for an update description, downloads the package it names and swaps it in for the
 * installed program. update_check yields an offer only once its version and package address pass;
 * update_install checks the address again and streams the body into a private folder. One
 * descriptor opened there serves the download, signature_verify_fd and program_replace in turn, so
 * the file that is verified is the file that is copied into place. Both requests go through
 * get_run, whose callbacks enforce the size limits while data arrives. leftovers_remove relies on
 * the lock PrivateDir takes to tell abandoned folders from those in use.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "http/transfer.hpp"
#include "lib/json.hpp"
#include "net/address.hpp"
#include "update/build_settings.hpp"
#include "update/signature.hpp"

namespace fs = std::filesystem;

namespace zuv::update {

__attribute__((weak)) Trust update_trust() { return Trust{kBuiltInUpdateKey, false}; }

namespace {

// 1,048,576 bytes. The manifest is gathered in memory, unlike the package, which goes to disk
// piece by piece.
constexpr size_t kManifestMax = 1 << 20;
constexpr std::chrono::milliseconds kConnectLimit{30'000};
constexpr std::chrono::seconds kLowSpeedTime{60};  // under 1 byte/s for this long ends the transfer
constexpr long kMaxRedirects = 5;

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement that itself contains `what` is
    // not expanded again. `what` must not be empty: an empty text is found at every position and
    // the loop would not end.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

std::string errno_text(int e) { return std::strerror(e); }

// "512 MiB" for a whole number of MiB, else the bytes.
std::string size_text(uint64_t bytes) {
    // 536,870,912 gives "512 MiB"; 1,500,000 leaves a remainder and gives "1500000 bytes".
    if (bytes % (uint64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Owns one descriptor. Copying is deleted because two owners would close the same number twice; a
// negative value is a failed open and is left alone. Closing also drops a flock taken through the
// descriptor.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr const char* kPrivatePrefix = "zuv-update-";

// A folder only this user can enter, removed with everything in it when dropped. It is held (flock on the
// folder) while in use, so a start of another Zuv that clears leftovers passes it by.
struct PrivateDir {
    // Must stay declared before `held`: members are initialised in declaration order, and `held`
    // opens this path.
    fs::path path;
    Fd held;
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    explicit PrivateDir(fs::path p)
            : path(std::move(p)), held(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // The kernel drops this lock when the descriptor closes, also when the process is killed.
        // That is how leftovers_remove recognises a folder nobody uses any more.
        if (held.fd >= 0) ::flock(held.fd, LOCK_EX | LOCK_NB);
    }
    // The body runs before the members are destroyed, so the folder is still locked while its
    // contents go. A removal error is dropped, since a destructor has nobody to report it to.
    ~PrivateDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

Result<std::unique_ptr<PrivateDir>> private_dir_make() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string name = (tmp / (std::string(kPrivatePrefix) + "XXXXXX")).string();
    // mkdtemp writes the six final characters over the X's in place, hence the writable data().
    // Prefix plus six characters is also the exact shape leftovers_remove looks for, so the two
    // must change together.
    if (!::mkdtemp(name.data()))  // mode 0700
        return AppError::message("couldn't make a folder for the download: " + errno_text(errno));
    return std::make_unique<PrivateDir>(name);
}

// One GET. The body reaches `on_body` only from a 200 answer (redirects and refusals are dropped);
// `on_body` answering false stops the transfer.
struct Get {
    std::function<bool(const http::Transfer&)> on_head;  // the 200 answer's head has come; false stops
    std::function<bool(std::string_view, const http::Transfer&)> on_body;
    long status = 0;
    std::string error;
};

// Runs the request and fills in get.status and get.error. A status such as 404 is not turned into
// an error here, so callers test both. `on_body` must be set, because a 200 body calls it
// unconditionally; `on_head` may be empty.
void get_run(const std::string& url, const Trust& trust, std::chrono::milliseconds limit, Get& get) {
    http::Transfer t;
    http::Request r;
    r.url = url;
    r.protocols = trust.loopback_http ? "http,https" : "https";
    r.max_redirects = kMaxRedirects;
    // Even when the first address may be loopback http, a redirect may only lead to https.
    r.redirect_protocols = "https";
    r.connect_timeout = kConnectLimit;
    r.timeout = limit;
    r.low_speed_bytes = 1;
    r.low_speed_time = kLowSpeedTime;
    // Any other status answers true, so the head of a redirect does not end the transfer before
    // the final answer arrives.
    r.on_head_end = [&](long status) { return status != 200 || !get.on_head || get.on_head(t); };
    r.on_body = [&](std::string_view chunk) { return t.status() != 200 || get.on_body(chunk, t); };
    http::Outcome o = t.run(r);
    get.status = o.status;
    if (!o.ok && get.error.empty()) get.error = std::move(o.error);
}

// Writes the verified bytes of `fd` beside `program` and renames them over it.
Status program_replace(int fd, const fs::path& program) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return AppError::message("the installed program " + program.string() + " is not a file that can be replaced");
    // Keeps the permission bits together with setuid, setgid and sticky, and leaves out the file
    // type bits.
    const mode_t mode = st.st_mode & 07777;
    const fs::path part = unique_part_path(program);
    // O_EXCL makes the open fail if the name already exists, so an existing file is never written
    // into.
    Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd < 0)
        return AppError::message("couldn't write the new program beside " + program.string() + ": " +
                                 errno_text(errno));
    // Takes the error number by value: the caller's errno is read before unlink can change it.
    auto fail = [&](int e) {
        ::unlink(part.c_str());
        return AppError::message("couldn't write the new program beside " + program.string() + ": " + errno_text(e));
    };
    // The mode given to open is narrowed by the umask; this sets it exactly.
    if (::fchmod(out.fd, mode) != 0) return fail(errno);
    std::vector<char> buf(1 << 20);
    for (off_t at = 0;;) {
        // pread takes its own offset, so it does not matter that the download left the file
        // position at the end.
        ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        if (int e = http::write_all(out.fd, buf.data(), static_cast<size_t>(n)); e != 0) return fail(e);
        at += n;
    }
    // The data must reach the disk before the rename, or a crash could leave the program's name on
    // an incomplete file.
    if (::fsync(out.fd) != 0) return fail(errno);
    // The rename switches the name in one step: up to here `program` is untouched, and a process
    // already running the old file keeps it.
    if (::rename(part.c_str(), program.c_str()) != 0) return fail(errno);
    Fd dir(::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Makes the rename itself durable. The new program is already in place, so a failure here is
    // not reported.
    if (dir.fd >= 0) ::fsync(dir.fd);
    return {};
}

}  // namespace

void leftovers_remove() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    const std::string prefix = kPrivatePrefix;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The prefix has 11 characters, so only names of exactly 17 are considered.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        // Only a real folder of this user's (never a link, never someone else's), and only one no run holds.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        Fd dir(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A refused lock means a live run holds the folder. Once taken, the lock stays with `dir`
        // until the removal below is over.
        if (dir.fd < 0 || ::flock(dir.fd, LOCK_EX | LOCK_NB) != 0) continue;
        // Kept apart from `ec`, which ends the loop: one folder that can't be removed must not
        // stop the others from being tried.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
        if (rm)
            spdlog::warn("the earlier update download {} could not be removed: {}", it->path().string(), rm.message());
        else
            spdlog::info("removed the earlier update download {}", it->path().string());
    }
}

std::string update_endpoint(const std::string& base, const std::string& version) {
    std::string path = config::kUpdatePath;
    path = replace_all(path, "{{target}}", kTarget);
    path = replace_all(path, "{{arch}}", kArch);
    // Filled in last, so text in the version that looks like another placeholder stays as it is.
    path = replace_all(path, "{{current_version}}", version);
    return base + path;
}

Status address_check(const std::string& url, const Trust& trust) {
    auto a = net::web_address_parse(url);
    if (a && a->scheme == "https" && !a->host.empty()) return {};
    if (a && a->scheme == "http" && trust.loopback_http &&
        (a->host == "localhost" || (a->literal && a->literal->is_loopback())))
        return {};
    return AppError::message("the update address " + url + " is not an https address");
}

Result<Offer> manifest_read(std::string_view body, const std::string& running) {
    auto doc = json_read(body);
    if (!doc.ok()) return AppError::message("the update server's answer is unreadable: " + doc.error().display());
    const nlohmann::json& j = doc.value();
    if (!j.is_object()) return AppError::message("the update server's answer is not an update description");
    // Reads one field. A null counts as absent: an error when required, otherwise an empty text.
    // Any other type than a string is refused, even for an optional field.
    auto text = [&](const char* key, bool required) -> Result<std::string> {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) {
            if (required) return AppError::message(std::string("the update description has no `") + key + "`");
            return std::string();
        }
        if (!it->is_string())
            return AppError::message(std::string("the update description's `") + key + "` is not a text");
        return it->get<std::string>();
    };
    Offer o;
    for (auto [key, field, required] : {std::tuple{"version", &o.version, true},
                                        {"url", &o.url, true},
                                        {"signature", &o.signature, true},
                                        {"notes", &o.notes, false},
                                        {"pub_date", &o.date, false}}) {
        auto v = text(key, required);
        if (!v.ok()) return v.error();
        *field = std::move(v.value());
    }
    config::SemVer offered, current;
    try {
        offered = config::parse_semver(o.version);
        current = config::parse_semver(running);
    } catch (const std::invalid_argument&) {
        return AppError::message("the update server offered \"" + o.version + "\", which is not a version");
    }
    // Only these three parts decide, compared from the left. With 1.9.3 running, 2.0.0 passes on
    // the first part, while 1.9.3 is equal and refused.
    auto key = [](const config::SemVer& v) { return std::tuple{v.major, v.minor, v.patch}; };
    if (key(offered) <= key(current))
        return AppError::message("the update server offered version " + o.version +
                                 ", which is not newer than this Zuv (" + running + ")");
    return o;
}

Result<std::optional<Offer>> update_check(const std::string& endpoint, const std::string& running, const Trust& trust,
                                          std::chrono::milliseconds limit) {
    if (auto s = address_check(endpoint, trust); !s.ok()) return s.error();
    std::string body;
    bool too_long = false;
    Get get;
    get.on_body = [&](std::string_view chunk, const http::Transfer&) {
        if (!http::append_capped(body, chunk, kManifestMax)) {
            too_long = true;
            return false;
        }
        return true;
    };
    get_run(endpoint, trust, limit, get);
    // Tested before get.error: stopping the transfer from the callback may leave an error there
    // too, and that would hide the real reason.
    if (too_long) return AppError::message("the update server's answer is too long");
    if (!get.error.empty()) return AppError::message("the update server couldn't be reached: " + get.error);
    // Success with an empty optional means there is nothing on offer, which callers must tell
    // apart from an error.
    if (get.status == 204) return std::optional<Offer>();
    if (get.status != 200) return AppError::message("the update server answered " + std::to_string(get.status));
    auto o = manifest_read(body, running);
    if (!o.ok()) return o.error();
    if (auto s = address_check(o.value().url, trust); !s.ok()) return s.error();
    return std::optional<Offer>(std::move(o.value()));
}

Status update_install(const Offer& offer, const Trust& trust, const fs::path& program, const InstallEvents& events,
                      std::chrono::milliseconds limit, uint64_t largest) {
    if (auto s = address_check(offer.url, trust); !s.ok()) return s;
    if (trust.public_key.empty()) return AppError::message("this copy of Zuv has no key to check updates with");
    auto key = public_key_from_base64(trust.public_key);
    if (!key.ok()) return key.error();
    auto sig = signature_from_base64(offer.signature);
    if (!sig.ok()) return sig.error();
    // Refused before anything is downloaded; the check proper follows the download.
    if (sig.value().key_id != key.value().key_id) return AppError::message("the update is signed with another key");

    // Every return from here on drops `dir`, which deletes the folder and the download with it.
    auto dir = private_dir_make();
    if (!dir.ok()) return dir.error();
    const fs::path file = dir.value()->path / "package";
    // Opened for reading as well as writing, since the signature check and the copy read through
    // this same descriptor.
    Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) return AppError::message("couldn't make the download's file: " + errno_text(errno));

    bool begun = false;
    int write_errno = 0;
    // What the download may reach: the stated length, never more than `largest`.
    uint64_t allowed = largest, received = 0;
    std::string too_large;
    Get get;
    get.on_head = [&](const http::Transfer& t) {
        std::optional<uint64_t> length = t.length();
        if (length && *length > largest) {
            too_large = "the update is larger than " + size_text(largest) + " (the server said " +
                        std::to_string(*length) + " bytes)";
            return false;
        }
        allowed = length ? *length : largest;
        return true;
    };
    get.on_body = [&](std::string_view chunk, const http::Transfer& t) {
        if (!begun) {
            begun = true;
            if (events.started) events.started(t.length());
        }
        // `received` never exceeds `allowed`, so the subtraction can't wrap, whereas adding the
        // chunk size to `received` could. With 100 allowed and 90 received, a chunk of 10 passes
        // and one of 11 is refused before any of it is written.
        if (chunk.size() > allowed - received) {
            too_large = allowed < largest
                            ? "the update is longer than the server said (" + std::to_string(allowed) + " bytes)"
                            : "the update is larger than " + size_text(largest);
            return false;
        }
        received += chunk.size();
        write_errno = http::write_all(fd.fd, chunk.data(), chunk.size());
        if (write_errno) return false;
        if (events.progress) events.progress(chunk.size());
        return true;
    };
    get_run(offer.url, trust, limit, get);
    // The reasons recorded by the callbacks come first, as they say more than the error of a
    // transfer they stopped.
    if (!too_large.empty()) return AppError::message(too_large);
    if (write_errno) return AppError::message("couldn't save the download: " + errno_text(write_errno));
    if (!get.error.empty()) return AppError::message("the update couldn't be downloaded: " + get.error);
    if (get.status != 200)
        return AppError::message("the update server answered " + std::to_string(get.status) + " for the package");
    // An empty body never reaches on_body, so the start is reported here to keep started before
    // finished.
    if (!begun && events.started) events.started(0);
    // Reports the end of the download only; the signature check or the replacement can still fail
    // after it.
    if (events.finished) events.finished();

    if (auto s = signature_verify_fd(key.value(), sig.value(), fd.fd); !s.ok()) return s;
    return program_replace(fd.fd, program);
}

}  // namespace zuv::update
