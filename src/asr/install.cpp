#include "asr/install.hpp"

#include <curl/curl.h>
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

#include <nlohmann/json.hpp>

#include "command/co.hpp"
#include "command/runtime.hpp"

namespace fs = std::filesystem;

namespace zuv::asr {

namespace {

constexpr const char* kUserAgent = "Zuv/0.1.0";
constexpr long kMaxRedirects = 10;
constexpr int kPollMs = 100;  // the longest a cancellation waits to be seen

const char* const kDamaged = "The download was damaged (checksum mismatch). Try again.";

AppError errno_error(int e) { return AppError::io(std::error_code(e, std::system_category())); }

Status write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return {};
}

struct CurlEasy {
    CURL* h = curl_easy_init();
    ~CurlEasy() {
        if (h) curl_easy_cleanup(h);
    }
};
struct CurlMulti {
    CURLM* h = curl_multi_init();
    ~CurlMulti() {
        if (h) curl_multi_cleanup(h);
    }
};
struct Sha256 {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Sha256() {
        if (ctx) EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    }
    ~Sha256() { EVP_MD_CTX_free(ctx); }
};

void curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One download's state, shared with libcurl's callbacks.
struct Transfer {
    Transfer(const AsrDownload& e, const fs::path& d, const command::Channel& c) : entry(e), dest(d), channel(c) {}
    const AsrDownload& entry;
    const fs::path& dest;
    const command::Channel& channel;
    CURL* easy = nullptr;
    Sha256 sha;
    FileHandle file;  // open once the answer's head has come: the body has begun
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
bool head_end(Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return true;                 // an interim answer
    if (code >= 300 && code < 400) return true;  // followed (or refused) by the client
    if (code >= 400) return true;                // the client fails the transfer itself
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<uint64_t>(length) > t.entry.size) {
        t.failure = app_error_message(kDamaged);  // longer than the catalogue's file: it cannot match
        return false;
    }
    t.total = length >= 0 ? static_cast<uint64_t>(length) : t.entry.size;
    int fd = ::open(t.dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        t.failure = errno_error(errno);
        return false;
    }
    t.file = FileHandle(fd);
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    const bool blank = len == 0 || (len <= 2 && (data[0] == '\r' || data[0] == '\n'));
    if (blank && !t.file && !head_end(t)) return 0;
    return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    if (!t.file && !head_end(t)) return 0;
    if (!t.file) return len;  // the body of an answer that is not the file (a redirect's)
    if (t.done + len > t.entry.size) {
        // Past the catalogue's size the digest cannot match: stop before the disk fills.
        t.failure = app_error_message(kDamaged);
        return 0;
    }
    EVP_DigestUpdate(t.sha.ctx, data, len);
    if (Status w = write_all(t.file.get(), data, len); !w.ok()) {
        t.failure = std::move(w).error();
        return 0;
    }
    t.done += len;
    if (t.done == t.total || t.done - t.last_sent >= t.total / 100) t.progress_send();
    return len;
}

void setup(CURL* h, Transfer& t, const std::string& url, char* errbuf, const DownloadLimits& limits) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
}

// Runs the transfer, looking at the cancellation signal between the client's steps.
CURLcode perform(CURLM* multi, CURL* easy, const JobHandle& cancel, bool& cancelled) {
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    for (;;) {
        if (cancel.signalled()) {
            cancelled = true;
            break;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

std::string curl_detail(CURLcode code, const char* errbuf) {
    return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
}

// Two installs of one component at once would share their temporary files: the second is refused.
class RunningInstalls {
public:
    bool claim(const std::string& key) {
        std::lock_guard lk(mu_);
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

RunningInstalls& running_installs() {
    static RunningInstalls r;
    return r;
}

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
    std::string key_;
    bool held_;
};

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// The program of an unpacked engine can be run, whatever the archive said.
void make_executable(const fs::path& program) {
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

Result<FileHandle> asr_download(const fs::path& dest, const AsrDownload& entry, const JobHandle& cancel,
                                const command::Channel& channel, const DownloadLimits& limits) {
    curl_global();
    CurlEasy easy;
    CurlMulti multi;
    if (!easy.h || !multi.h) return app_error_message("The download client could not be started");
    Transfer t{entry, dest, channel};
    t.easy = easy.h;
    if (!t.sha.ctx) return app_error_message("The download client could not be started");
    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string url(entry.url);
    setup(easy.h, t, url, errbuf, limits);

    bool cancelled = false;
    const CURLcode code = perform(multi.h, easy.h, cancel, cancelled);
    const bool body_begun = static_cast<bool>(t.file);
    auto fail = [&](AppError e) -> Result<FileHandle> {
        if (t.file) {
            t.file = FileHandle();
            std::error_code ec;
            fs::remove(dest, ec);
        }
        return e;
    };
    if (cancelled) return fail(AppError::cancelled());
    if (t.failure) return fail(std::move(*t.failure));
    if (code != CURLE_OK) {
        const std::string e = curl_detail(code, errbuf);
        if (body_begun && code != CURLE_HTTP_RETURNED_ERROR)
            return fail(app_error_message("The download was interrupted. Try again. (" + e + ")"));
        return fail(app_error_message("Download failed. Check your internet connection. (" + e + ")"));
    }
    if (!t.file && !head_end(t)) return fail(std::move(*t.failure));
    if (!t.file) {
        long status = 0;
        curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
        return fail(app_error_message("Download failed. Check your internet connection. (the server answered " +
                                      std::to_string(status) + " without the file)"));
    }
    if (::fdatasync(t.file.get()) != 0) return fail(errno_error(errno));

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_DigestFinal_ex(t.sha.ctx, digest, &digest_len);
    if (hex_lower({digest, digest_len}) != entry.sha256) return fail(app_error_message(kDamaged));
    if (::lseek(t.file.get(), 0, SEEK_SET) < 0) return fail(errno_error(errno));
    return std::move(t.file);
}

boost::asio::awaitable<Status> asr_install(AppState& state, const AsrDownload& entry, const fs::path& install_path,
                                           const command::Channel& channel, const DownloadLimits& limits) {
    if (entry.url.empty() || entry.sha256.empty())
        co_return app_error_message("This build of Zuv has no download for " + std::string(entry.label) +
                                    ". Place it in " + install_path.string() + " by hand.");
    InstallClaim claim(install_path.string());
    if (!claim.held())
        co_return app_error_message(std::string(entry.label) + " is already being downloaded. Wait for it to finish or cancel it.");

    JobRegistration job(state, "asr-install:" + std::string(entry.id));
    if (!install_path.has_parent_path() || install_path.parent_path() == install_path)
        co_return app_error_message("Bad install folder");
    const fs::path parent = install_path.parent_path();
    auto making = [&parent] { return parent_make(parent); };
    ZUV_CO_TRY(co_await run_blocking(std::move(making)));
    const JobHandle cancel = job.handle();

    if (entry.kind == "model") {
        const fs::path part = part_path(install_path);
        auto downloading = [&] { return asr_download(part, entry, cancel, channel, limits); };
        ZUV_CO_ASSIGN(FileHandle file, co_await run_blocking(std::move(downloading)));
        file = FileHandle();
        auto placing = [&] { return rename_into_place(part, install_path); };
        ZUV_CO_TRY(co_await run_blocking(std::move(placing)));
        co_return Status{};
    }

    const std::string file_name(entry.file);
    const fs::path archive = parent / (file_name + ".part.zip");
    const fs::path fresh = parent / (file_name + ".new");
    auto downloading = [&] { return asr_download(archive, entry, cancel, channel, limits); };
    ZUV_CO_ASSIGN(FileHandle file, co_await run_blocking(std::move(downloading)));

    // Unpacking is not cancellable: the bytes already checked are unpacked from the same open file.
    auto unpacking = [&fresh, &file] {
        remove_quietly(fresh);
        return speech_engine_unzip(std::move(file), fresh);
    };
    std::optional<Status> unpacked;
    try {
        unpacked = co_await run_blocking(std::move(unpacking));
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
        remove_quietly(install_path);
        return rename_into_place(fresh, install_path);
    };
    co_return co_await run_blocking(std::move(replacing));
}

boost::asio::awaitable<Status> asr_install(AppState& state, std::string_view id, const command::Channel& channel) {
    ZUV_CO_ASSIGN(AsrDownload entry, asr_lookup(id));
    ZUV_CO_ASSIGN(fs::path install_path, asr_install_path(entry));
    co_return co_await asr_install(state, entry, install_path, channel);
}

}  // namespace zuv::asr
