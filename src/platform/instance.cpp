/*
 * Lets a second launch pass its arguments to the process already running, over a Unix socket.
 * instance_dir and instance_socket give the path, and hand_over tries it as a client. When that
 * reports NoInstance, InstanceGuard::listen can take the path; the order matters because hand_over
 * also clears a stale socket file, on which bind would fail. On the listening side accept_loop
 * starts one serve coroutine per connection, which decodes the line, answers and calls on_launch.
 * The guard and the coroutines share one Impl.
 */
#include "platform/instance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "lib/json.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using local = asio::local::stream_protocol;
using nlohmann::json;

namespace zuv::platform {

namespace {

// 1,048,576 bytes, the most serve will buffer while looking for the end of a launch line.
constexpr size_t kMaxLaunch = 1 << 20;

// An existing folder is accepted only after the same checks as a new one. lstat does not follow
// links, so a symbolic link fails the folder test even when it points to a good folder.
Status private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return AppError::io("cannot create " + dir.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return AppError::io("cannot read " + dir.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return AppError::message(dir.string() + " is not a folder");
    if (st.st_uid != ::getuid()) return AppError::message(dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) return AppError::message(dir.string() + " is open to other users");
    return {};
}

bool fill_addr(const fs::path& p, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // One byte is kept for the terminating zero: with Linux's 108-byte sun_path, 107 bytes fit and
    // 108 are refused.
    if (p.native().size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, p.c_str(), p.native().size());
    return true;
}

}  // namespace

std::string encode_launch(const Launch& l) {
    json j;
    j["args"] = l.args;
    j["cwd"] = l.cwd;
    // Arguments may hold bytes that are not UTF-8, on which a strict dump would throw; here they
    // become replacement characters, so such a path arrives altered. JSON escapes newlines inside
    // strings, so the one added at the end is the only one and can mark the end of the message.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<Launch> decode_launch(const std::string& line) {
    auto read = json_read(line);
    if (!read.ok()) return std::move(read).error();
    json j = std::move(read).value();
    if (!j.is_object()) return AppError::json("a launch message is not a JSON object");
    if (!j.contains("args") || !j["args"].is_array()) return AppError::json("a launch message has no args list");
    Launch l;
    for (const auto& a : j["args"]) {
        if (!a.is_string()) return AppError::json("a launch argument is not a string");
        l.args.push_back(a.get<std::string>());
    }
    // The working directory is optional: when absent or not a string, it stays empty and the
    // launch is still accepted.
    if (j.contains("cwd") && j["cwd"].is_string()) l.cwd = j["cwd"].get<std::string>();
    return l;
}

Result<fs::path> instance_dir() {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    fs::path dir;
    if (rt && *rt && fs::path(rt).is_absolute()) {
        dir = fs::path(rt) / config::kIdentifier;
    } else {
        // /tmp is shared by all users, so the uid in the name gives each their own folder.
        dir = fs::path("/tmp") / (std::string(config::kIdentifier) + "-" + std::to_string(::getuid()));
    }
    ZUV_TRY(private_dir(dir));
    return dir;
}

Result<fs::path> instance_socket(const fs::path& dir, const std::string& key) {
    // With no slash allowed, a key cannot lead out of dir. The key "dev" gives "instance-dev", an
    // empty one "instance".
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return AppError::message("An instance key may hold only letters, digits, '.', '_' and '-'");
    if (key.size() > 64) return AppError::message("An instance key is at most 64 characters long");
    return dir / (key.empty() ? std::string("instance") : "instance-" + key);
}

bool peer_allowed(uid_t peer, uid_t self) { return peer == self; }

Result<HandOver> hand_over(const fs::path& socket, const Launch& launch) {
    sockaddr_un addr;
    if (!fill_addr(socket, addr)) return AppError::message("the instance socket path is too long");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return AppError::io(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd);
        // Refused means the socket file exists but nobody listens on it. It has to go, or a later
        // bind to the same path would fail.
        if (e == ECONNREFUSED) {
            ::unlink(socket.c_str());  // left behind by an instance that ended without removing it
            return HandOver::NoInstance;
        }
        if (e == ENOENT) return HandOver::NoInstance;
        return AppError::io("cannot reach the running instance: " + std::string(std::strerror(e)));
    }
    // Ten seconds for each single send or receive, not for the whole exchange.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string msg = encode_launch(launch);
    size_t off = 0;
    while (off < msg.size()) {
        // send may take only part of the message, hence the loop. MSG_NOSIGNAL turns a peer that
        // has closed into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return AppError::message("The running instance did not take the launch");
        }
        off += static_cast<size_t>(n);
    }
    char reply[8] = {};
    size_t got = 0;
    // The three bytes may come in pieces. A closed connection or a timeout leaves got below 3,
    // which counts as not delivered.
    while (got < 3) {
        ssize_t n = ::recv(fd, reply + got, 3 - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got == 3 && std::memcmp(reply, "ok\n", 3) == 0) return HandOver::Delivered;
    return AppError::message("The running instance did not take the launch");
}

// Held by shared_ptr so that the accept loop and the posted close can outlive the guard.
struct InstanceGuard::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::any_io_executor ex) : acceptor(ex) {}
    local::acceptor acceptor;
    fs::path path;
    OnLaunch on_launch;
    bool closed = false;

    asio::awaitable<void> serve(local::socket s) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(s.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            !peer_allowed(cred.uid, ::getuid())) {
            spdlog::warn("refused a launch hand-over from another user (uid {})", cred.uid);
            co_return;
        }
        asio::streambuf buf(kMaxLaunch);
        boost::system::error_code ec;
        // A line that fills the buffer without a newline ends in an error too, and the connection
        // closes unanswered.
        size_t n = co_await asio::async_read_until(s, buf, '\n', asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // n counts up to and including the newline; the buffer may hold more bytes after it, which
        // are left out.
        std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
        auto launch = decode_launch(line);
        if (!launch.ok()) {
            spdlog::warn("ignored a launch hand-over: {}", launch.error().display());
            co_return;
        }
        // The answer goes out before on_launch runs, so the other process does not wait for the
        // handler. A failed write is ignored and the launch still handled.
        co_await asio::async_write(s, asio::buffer("ok\n", 3), asio::redirect_error(asio::use_awaitable, ec));
        if (on_launch) on_launch(std::move(launch.value()));
    }

    asio::awaitable<void> accept_loop() {
        // Keeps the Impl alive while the loop is suspended in an accept.
        auto self = shared_from_this();
        for (;;) {
            boost::system::error_code ec;
            local::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                // Closing the acceptor aborts the pending accept, and this is how the loop ends.
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
                continue;
            }
            asio::co_spawn(acceptor.get_executor(), self->serve(std::move(s)), asio::detached);
        }
    }
};

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::listen(asio::any_io_executor ex, const fs::path& socket,
                                                             OnLaunch on_launch) {
    auto impl = std::make_shared<Impl>(ex);
    impl->path = socket;
    impl->on_launch = std::move(on_launch);
    boost::system::error_code ec;
    local::endpoint ep(socket.string());
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) {
        ::fcntl(impl->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
        // bind creates the socket file and fails if anything already exists at the path.
        impl->acceptor.bind(ep, ec);
        if (!ec) ::chmod(socket.c_str(), 0600);
    }
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return AppError::io("cannot listen on " + socket.string() + ": " + ec.message());
    asio::co_spawn(ex, impl->accept_loop(), asio::detached);
    return std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(impl)));
}

InstanceGuard::~InstanceGuard() { close(); }

void InstanceGuard::close() {
    // Only the first call acts, so the destructor after an explicit close cannot remove a socket
    // file that a newer instance has since made there.
    if (!impl_ || impl_->closed) return;
    impl_->closed = true;
    // The posted handler holds this copy, since the guard may be gone before it runs. Posting
    // makes the acceptor close on its own executor rather than on the caller's thread.
    auto impl = impl_;
    asio::post(impl->acceptor.get_executor(), [impl] {
        boost::system::error_code ec;
        impl->acceptor.close(ec);
    });
    ::unlink(impl->path.c_str());
}

}  // namespace zuv::platform
