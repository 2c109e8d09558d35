/*
 * Downloads one catalogue entry, checks its size and SHA-256 while the bytes arrive, and puts it
 * in place under its final name. asr_install claims the install path, registers the job, makes the
 * parent folder, then runs asr_download on a thread of its own. The transfer's handlers share one
 * Download: head_end opens the file, on_body hashes and writes each chunk, and a reason for
 * stopping is left in its failure field. A model is renamed into place, while an engine is
 * unpacked into a fresh folder, checked for its program and swapped in. leftovers_remove clears
 * the temporary names and must run before installs start.
 */
#include "asr/install.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "command/co.hpp"
#include "command/runtime.hpp"
#include "http/transfer.hpp"

namespace fs = std::filesystem;

namespace zuv::asr {

namespace {

constexpr long kMaxRedirects = 10;

// Serves three cases: an announced length above the catalogue's size, a body that grows past it,
// and a digest that differs.
const char* const kDamaged = "The download was damaged (checksum mismatch). Try again.";

AppError errno_error(int e) { return AppError::io(std::error_code(e, std::system_category())); }

// Owns the digest context for one download. The context can be null when allocation fails, so
// asr_download tests it before the transfer starts and on_body can use it unchecked.
struct Sha256 {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Sha256() {
        if (ctx) EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    }
    ~Sha256() { EVP_MD_CTX_free(ctx); }
};

// One download's state, shared with the transfer's handlers.
struct Download {
    Download(const AsrDownload& e, const fs::path& d, const command::Channel& c) : entry(e), dest(d), channel(c) {}
    // The entry, destination and channel are held by reference, so the caller's objects must
    // outlive the transfer.
    const AsrDownload& entry;
    const fs::path& dest;
    const command::Channel& channel;
    http::Transfer transfer;
    Sha256 sha;
    FileHandle file;  // open once the answer's head has come: the body has begun
    // Byte counts: written so far, written when progress was last sent, and expected in all. The
    // total stays 0 until head_end accepts an answer.
    uint64_t done = 0, last_sent = 0, total = 0;
    std::optional<AppError> failure;  // our own reason for stopping the transfer

    void progress_send() {
        nlohmann::ordered_json m;
        m["done"] = done;
        m["total"] = total;
        (void)channel.send_ordered(m);  // a page that has gone does not stop the download
        last_sent = done;
    }
};

// The end of the final answer's head (not a redirect's): the length decides the total, and the file is
// created only now, so an answer that is refused leaves nothing behind.
bool head_end(Download& t, long code) {
    if (code < 200) return true;                 // an interim answer
    if (code >= 300 && code < 400) return true;  // followed (or refused) by the client
    if (code >= 400) return true;                // the client fails the transfer itself
    // A shorter length is let through here and becomes the total; the digest check at the end
    // decides whether the file is right. With no length given, the catalogue's size is the total.
    std::optional<uint64_t> length = t.transfer.length();
    if (length && *length > t.entry.size) {
        t.failure = app_error_message(kDamaged);  // longer than the catalogue's file: it cannot match
        return false;
    }
    t.total = length ? *length : t.entry.size;
    // O_TRUNC empties a part file left by an earlier run, so its old bytes cannot trail the new
    // ones. O_NOFOLLOW makes the open fail if the name is a symbolic link. Reading is needed too,
    // because the verified archive is later read through this same descriptor.
    int fd = ::open(t.dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        t.failure = errno_error(errno);
        return false;
    }
    t.file = FileHandle(fd);
    return true;
}

// Takes the next piece of the body; false stops the transfer, with the reason already in
// t.failure. The size test comes before hashing and writing, so the file cannot grow beyond
// entry.size.
bool on_body(Download& t, std::string_view chunk) {
    if (!t.file && !head_end(t, t.transfer.status())) return false;
    if (!t.file) return true;  // the body of an answer that is not the file (a redirect's)
    if (t.done + chunk.size() > t.entry.size) {
        // Past the catalogue's size the digest cannot match: stop before the disk fills.
        t.failure = app_error_message(kDamaged);
        return false;
    }
    EVP_DigestUpdate(t.sha.ctx, chunk.data(), chunk.size());
    if (int e = http::write_all(t.file.get(), chunk.data(), chunk.size()); e != 0) {
        t.failure = errno_error(e);
        return false;
    }
    // Counted only after the write succeeded, so the page is not told of bytes that are not in the
    // file.
    t.done += chunk.size();
    // Reports about once per percent: with a total of 200,000,000 bytes, after at least 2,000,000
    // new ones. The first test sends the final count even when the last step is smaller. Below 100
    // bytes the step is 0 and every chunk reports.
    if (t.done == t.total || t.done - t.last_sent >= t.total / 100) t.progress_send();
    return true;
}

// The handlers capture t and cancel by reference, so both must live until the transfer's run
// returns.
http::Request request_for(Download& t, const std::string& url, const state::JobHandle& cancel,
                          const DownloadLimits& limits) {
    http::Request r;
    r.url = url;
    r.max_redirects = kMaxRedirects;
    r.fail_on_error = true;
    r.connect_timeout = limits.connect;
    r.low_speed_bytes = limits.low_speed_bytes;
    r.low_speed_time = limits.low_speed_time;
    r.cancelled = [&cancel] { return cancel.signalled(); };
    r.on_head_end = [&t](long code) { return t.file || head_end(t, code); };
    r.on_body = [&t](std::string_view chunk) { return on_body(t, chunk); };
    return r;
}

// Two installs of one component at once would share their temporary files: the second is refused.
class RunningInstalls {
public:
    bool claim(const std::string& key) {
        std::lock_guard lk(mu_);
        // insert reports false when the key is already present, so testing and claiming are one
        // step under the lock.
        return keys_.insert(key).second;
    }
    void release(const std::string& key) {
        std::lock_guard lk(mu_);
        keys_.erase(key);
    }

private:
    std::mutex mu_;
    std::set<std::string> keys_;
};

// One registry for the whole process, made on first use; a function-local static is initialised
// once even when threads race for it.
RunningInstalls& running_installs() {
    static RunningInstalls r;
    return r;
}

// Holds a key in running_installs for the object's lifetime. A claim that was refused must not
// release, or it would free the key of the install that is still running. Copying is off so that
// one claim releases once.
class InstallClaim {
public:
    explicit InstallClaim(std::string key) : key_(std::move(key)), held_(running_installs().claim(key_)) {}
    ~InstallClaim() {
        if (held_) running_installs().release(key_);
    }
    InstallClaim(const InstallClaim&) = delete;
    InstallClaim& operator=(const InstallClaim&) = delete;
    bool held() const { return held_; }

private:
    // key_ must stay declared before held_: members are initialised in this order, and held_ is
    // computed from key_.
    std::string key_;
    bool held_;
};

// Removes a file or a whole folder tree and ignores errors, a missing path included.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// The program of an unpacked engine can be run, whatever the archive said.
void make_executable(const fs::path& program) {
    // A symbolic link is not followed, and a program that cannot be opened keeps its mode; the
    // install goes on either way.
    int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    ::fchmod(fd, 0755);
    ::close(fd);
}

Status parent_make(const fs::path& parent) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return AppError::io(ec);
    return {};
}

Status rename_into_place(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return AppError::io(ec);
    return {};
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::string hex_lower(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

Result<FileHandle> asr_download(const fs::path& dest, const AsrDownload& entry, const state::JobHandle& cancel,
                                const command::Channel& channel, const DownloadLimits& limits) {
    // Unless moved out at the end, the file inside t is closed when this function returns.
    Download t{entry, dest, channel};
    if (!t.sha.ctx) return app_error_message("The download client could not be started");
    const http::Outcome o = t.transfer.run(request_for(t, std::string(entry.url), cancel, limits));
    if (!o.made) return app_error_message("The download client could not be started");

    // An open file means that a successful head was accepted, even if no byte of the body
    // followed. It separates an interrupted download from one that did not begin.
    const bool body_begun = static_cast<bool>(t.file);
    // Closes and deletes dest only if this call opened it; before that point there is nothing of
    // ours to remove.
    auto fail = [&](AppError e) -> Result<FileHandle> {
        if (t.file) {
            t.file = FileHandle();
            std::error_code ec;
            fs::remove(dest, ec);
        }
        return e;
    };
    if (o.cancelled) return fail(AppError::cancelled());
    // Our own reason comes before the client's error, which would only say that a handler stopped
    // the transfer.
    if (t.failure) return fail(std::move(*t.failure));
    if (!o.ok) {
        // Only a failure to get any answer speaks of the connection; a server that answered says what.
        if (o.http_error)
            return fail(app_error_message("The download server answered " + std::to_string(o.status) + "."));
        if (body_begun) return fail(app_error_message("The download was interrupted. Try again. (" + o.error + ")"));
        if (o.status != 0) return fail(app_error_message("The download failed. (" + o.error + ")"));
        return fail(app_error_message("Download failed. Check your internet connection. (" + o.error + ")"));
    }
    // An answer with an empty body does not reach on_body, so the file may still have to be opened
    // here. head_end returns false only after setting t.failure, so there is a value to take.
    if (!t.file && !head_end(t, o.status)) return fail(std::move(*t.failure));
    if (!t.file)
        return fail(
            app_error_message("The download server answered " + std::to_string(o.status) + " without the file."));
    // The data is flushed before any rename, so the final name does not come to stand for bytes
    // still waiting to be written. errno is read before fail closes and deletes the file, since
    // those calls may change it.
    if (::fdatasync(t.file.get()) != 0) return fail(errno_error(errno));

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_DigestFinal_ex(t.sha.ctx, digest, &digest_len);
    // The comparison is by exact text, so the catalogue's digest must be written in lower-case
    // hexadecimal.
    if (hex_lower({digest, digest_len}) != entry.sha256) return fail(app_error_message(kDamaged));
    // Writing left the offset at the end; the caller gets the descriptor ready to read from the
    // first byte.
    if (::lseek(t.file.get(), 0, SEEK_SET) < 0) return fail(errno_error(errno));
    // The move is needed because t.file is a member, which a plain return would try to copy. It
    // also leaves t without a descriptor to close.
    return std::move(t.file);
}

boost::asio::awaitable<Status> asr_install(state::AppState& state, const AsrDownload& entry,
                                           const fs::path& install_path, const command::Channel& channel,
                                           const DownloadLimits& limits) {
    if (entry.url.empty() || entry.sha256.empty())
        co_return app_error_message("This build of Zuv has no download for " + std::string(entry.label) +
                                    ". Place it in " + install_path.string() + " by hand.");
    // Claimed before the job is registered and before anything touches the disk, so a refused
    // second install leaves the running one alone. The claim lives in the coroutine's frame and is
    // released on every way out.
    InstallClaim claim(install_path.string());
    if (!claim.held())
        co_return app_error_message(std::string(entry.label) +
                                    " is already being downloaded. Wait for it to finish or cancel it.");

    state::JobRegistration job(state, "asr-install:" + std::string(entry.id));
    // Refuses a bare name such as "model.bin", which has no parent, and "/", which is its own
    // parent.
    if (!install_path.has_parent_path() || install_path.parent_path() == install_path)
        co_return app_error_message("Bad install folder");
    const fs::path parent = install_path.parent_path();
    auto making = [&parent] { return parent_make(parent); };
    ZUV_CO_TRY(co_await command::run_blocking(std::move(making)));
    const state::JobHandle cancel = job.handle();

    if (entry.kind == "model") {
        const fs::path part = part_path(install_path);
        // A download may wait on a slow or stalled server for minutes: on a thread of its own, never holding
        // a pool thread that other commands need.
        auto downloading = [&] { return asr_download(part, entry, cancel, channel, limits); };
        ZUV_CO_ASSIGN(FileHandle file, co_await command::run_on_thread(std::move(downloading)));
        file = FileHandle();
        // The rename replaces an older model in one step, so that one stays usable until the new
        // file is complete and verified.
        auto placing = [&] { return rename_into_place(part, install_path); };
        ZUV_CO_TRY(co_await command::run_blocking(std::move(placing)));
        co_return Status{};
    }

    const std::string file_name(entry.file);
    const fs::path archive = parent / (file_name + ".part.zip");
    const fs::path fresh = parent / (file_name + ".new");
    auto downloading = [&] { return asr_download(archive, entry, cancel, channel, limits); };
    ZUV_CO_ASSIGN(FileHandle file, co_await command::run_on_thread(std::move(downloading)));

    // Unpacking is not cancellable: the bytes already checked are unpacked from the same open file.
    auto unpacking = [&fresh, &file] {
        // Files of an earlier unpack would otherwise mix with the new ones and could end up in the
        // installed engine.
        remove_quietly(fresh);
        return speech_engine_unzip(std::move(file), fresh);
    };
    std::optional<Status> unpacked;
    // An exception thrown by the unpacking becomes an ordinary error message, with the empty
    // optional as its mark. A failed unpack leaves the archive and the fresh folder behind; the
    // next install empties both, as does leftovers_remove.
    try {
        unpacked = co_await command::run_blocking(std::move(unpacking));
    } catch (...) {
        unpacked.reset();
    }
    if (!unpacked) co_return app_error_message("Unpacking stopped unexpectedly");
    if (!unpacked->ok()) co_return std::move(*unpacked).error();

    auto replacing = [&]() -> Status {
        std::error_code ec;
        fs::remove(archive, ec);
        std::optional<fs::path> program = whisper_cli_find(fresh);
        if (!program) {
            remove_quietly(fresh);
            return app_error_message("The speech engine download didn't contain whisper-cli");
        }
        make_executable(*program);
        // The old engine goes only after the new one is known to hold its program. It has to go
        // first, because a folder cannot be renamed onto one that is not empty.
        remove_quietly(install_path);
        return rename_into_place(fresh, install_path);
    };
    co_return co_await command::run_blocking(std::move(replacing));
}

void leftovers_remove() {
    auto root = asr_root();
    if (!root.ok()) return;
    for (const AsrDownload& entry : asr_downloads()) {
        const fs::path install = asr_install_path(*root, entry);
        std::vector<fs::path> left;
        if (entry.kind == "model") {
            left.push_back(part_path(install));
        } else {
            left.push_back(install.parent_path() / (std::string(entry.file) + ".part.zip"));
            left.push_back(install.parent_path() / (std::string(entry.file) + ".new"));
        }
        for (const fs::path& p : left) {
            std::error_code ec;
            // symlink_status looks at the name itself, so a link whose target is gone is still
            // found and removed.
            if (!fs::exists(fs::symlink_status(p, ec))) continue;
            fs::remove_all(p, ec);  // a link is removed itself, never what it names
            if (ec)
                spdlog::warn("the unfinished download {} could not be removed: {}", p.string(), ec.message());
            else
                spdlog::info("removed the unfinished download {}", p.string());
        }
    }
}

// entry and install_path are passed on by reference; they stay alive because this coroutine waits
// for the inner one to finish.
boost::asio::awaitable<Status> asr_install(state::AppState& state, std::string_view id,
                                           const command::Channel& channel) {
    ZUV_CO_ASSIGN(AsrDownload entry, asr_lookup(id));
    ZUV_CO_ASSIGN(fs::path install_path, asr_install_path(entry));
    co_return co_await asr_install(state, entry, install_path, channel);
}

}  // namespace zuv::asr
