// A stand-in release server for download tests, never installed or shipped. It serves the files of one
// folder over plain HTTP/1.1 on 127.0.0.1, on a port the system picks, printed as one line on standard
// output once it listens. It ends when its standard input closes (the test that started it has gone) or on
// SIGTERM. Each route answers one way a real server can:
//
//   /len/<name>             200 with Content-Length
//   /chunked/<name>         200, chunked transfer encoding
//   /close/<name>           200 without a length, the connection closed after the last byte
//   /short/<name>           200 with the full Content-Length, half the body, then the connection closed
//   /flip/<name>            200 with Content-Length, one byte in the middle changed
//   /slow/<name>?piece=N&ms=M   200 with Content-Length, N bytes (default 65536) every M ms (default 20)
//   /stall/<name>           200 with Content-Length, half the body, then nothing more (connection open)
//   /claim/<name>?length=N  200 with Content-Length N whatever the file's size, the body, then nothing more
//   /hang                   reads the request and never answers
//   /404, /500              that status, a short body
//   /redirect/<n>/<route>   302 to /redirect/<n-1>/<route>, and to /<route> at 1: n hops in all
//   /to-file                302 to a file: address
//
// A name is one file name inside the folder; anything else is 404.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string g_dir;

bool send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
bool send_all(int fd, const std::string& s) { return send_all(fd, s.data(), s.size()); }

bool file_read(const std::string& name, std::string& out) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
    std::ifstream in(g_dir + "/" + name, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string head(int status, const std::string& reason, const std::string& extra) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra + "\r\n";
}

std::string with_length(size_t n) { return "Content-Length: " + std::to_string(n) + "\r\nConnection: close\r\n"; }

void simple(int fd, int status, const std::string& reason) {
    const std::string body = reason + "\n";
    send_all(fd, head(status, reason, with_length(body.size()) + "Content-Type: text/plain\r\n") + body);
}

long query_value(const std::string& query, const std::string& key, long fallback) {
    std::istringstream in(query);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == key) return std::atol(pair.c_str() + eq + 1);
    }
    return fallback;
}

// Waits until the peer closes: what a server that never answers looks like.
void hold_open(int fd) {
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {}
}

void answer(int fd, const std::string& target) {
    std::string path = target, query;
    if (auto q = target.find('?'); q != std::string::npos) path = target.substr(0, q), query = target.substr(q + 1);
    auto route_of = [&](const std::string& prefix, std::string& rest) {
        if (path.rfind(prefix, 0) != 0) return false;
        rest = path.substr(prefix.size());
        return true;
    };
    std::string rest, body;
    if (path == "/404") return simple(fd, 404, "Not Found");
    if (path == "/500") return simple(fd, 500, "Internal Server Error");
    if (path == "/hang") return hold_open(fd);
    if (path == "/to-file")
        return void(send_all(fd, head(302, "Found", "Location: file:///etc/hostname\r\n" + with_length(0))));
    if (route_of("/redirect/", rest)) {
        auto slash = rest.find('/');
        if (slash == std::string::npos) return simple(fd, 404, "Not Found");
        const long n = std::atol(rest.substr(0, slash).c_str());
        const std::string next =
            n <= 1 ? rest.substr(slash) : "/redirect/" + std::to_string(n - 1) + rest.substr(slash);
        const std::string location = next + (query.empty() ? "" : "?" + query);
        return void(send_all(fd, head(302, "Found", "Location: " + location + "\r\n" + with_length(0))));
    }
    static const char* const kRoutes[] = {"/len/",  "/chunked/", "/close/", "/short/",
                                          "/flip/", "/slow/",    "/stall/", "/claim/"};
    for (const char* r : kRoutes) {
        if (!route_of(r, rest)) continue;
        if (!file_read(rest, body)) return simple(fd, 404, "Not Found");
        const std::string route = r;
        const std::string type = "Content-Type: application/octet-stream\r\n";
        if (route == "/len/") return void(send_all(fd, head(200, "OK", type + with_length(body.size())) + body));
        if (route == "/flip/") {
            if (!body.empty()) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x01);
            return void(send_all(fd, head(200, "OK", type + with_length(body.size())) + body));
        }
        if (route == "/close/") return void(send_all(fd, head(200, "OK", type + "Connection: close\r\n") + body));
        if (route == "/short/" || route == "/stall/") {
            if (!send_all(fd, head(200, "OK", type + with_length(body.size())) + body.substr(0, body.size() / 2)))
                return;
            if (route == "/stall/") hold_open(fd);
            return;
        }
        if (route == "/claim/") {
            const long claimed = query_value(query, "length", static_cast<long>(body.size()));
            if (send_all(fd, head(200, "OK", type + with_length(static_cast<size_t>(claimed))) + body)) hold_open(fd);
            return;
        }
        if (route == "/chunked/") {
            if (!send_all(fd, head(200, "OK", type + "Transfer-Encoding: chunked\r\nConnection: close\r\n"))) return;
            const size_t piece = 10000;
            for (size_t at = 0; at < body.size(); at += piece) {
                const std::string chunk = body.substr(at, piece);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
                if (!send_all(fd, size + chunk + "\r\n")) return;
            }
            send_all(fd, "0\r\n\r\n");
            return;
        }
        // slow
        const size_t piece = static_cast<size_t>(std::max(1L, query_value(query, "piece", 65536)));
        const long ms = std::max(0L, query_value(query, "ms", 20));
        if (!send_all(fd, head(200, "OK", type + with_length(body.size())))) return;
        for (size_t at = 0; at < body.size(); at += piece) {
            if (!send_all(fd, body.data() + at, std::min(piece, body.size() - at))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        return;
    }
    simple(fd, 404, "Not Found");
}

void serve(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    if (method == "GET" && !target.empty())
        answer(fd, target);
    else
        simple(fd, 400, "Bad Request");
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: release_server FOLDER\n");
        return 2;
    }
    g_dir = argv[1];
    ::signal(SIGPIPE, SIG_IGN);
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
        std::perror("release_server");
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0) {}
        std::_Exit(0);  // the test that started the server has gone
    }).detach();

    for (;;) {
        int fd = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}
