// A stand-in web image host for the download tests: plain HTTP/1.1 on 127.0.0.1, a port the system picks
// (printed as the first line of standard output), one thread per connection, each answer closing it.
//
//   /png /jpg /jpg3 /webp /webp12 /gif /html /svg   fixed bodies (jpg3: exactly FF D8 FF; webp12: 12 bytes)
//   /size/N          N bytes beginning like a PNG, with Content-Length
//   /nolength/N      the same without Content-Length, the end marked by closing
//   /short           Content-Length 1000, then 100 bytes and the connection closed
//   /status/N        status N with an empty body
//   /redirect/N      302 to /redirect/N-1; /redirect/0 is /png
//   /to/ADDRESS      302 to ADDRESS (percent-encoded)
//   /count           how many requests other than /count were answered
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<long> g_count{0};

void send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

std::string head(int status, const std::string& extra) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + extra + "\r\n";
}

void answer(int fd, int status, const std::string& body) {
    send_all(fd, head(status, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
}

void redirect(int fd, const std::string& to) {
    send_all(fd, head(302, "Location: " + to + "\r\nContent-Length: 0\r\n"));
}

std::string png_start() { return std::string("\x89PNG\r\n\x1a\n", 8); }

// N bytes beginning like a PNG, sent in pieces.
void sized(int fd, size_t n, bool with_length) {
    send_all(fd, head(200, with_length ? "Content-Length: " + std::to_string(n) + "\r\n" : ""));
    std::string start = png_start().substr(0, std::min<size_t>(8, n));
    send_all(fd, start);
    std::string piece(1 << 16, '\0');
    for (size_t left = n - start.size(); left > 0;) {
        size_t k = std::min(left, piece.size());
        send_all(fd, piece.substr(0, k));
        left -= k;
    }
}

std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

void serve(int fd) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        req.append(buf, static_cast<size_t>(n));
    }
    size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
    std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    if (path != "/count") ++g_count;
    auto after = [&](const std::string& prefix) { return path.substr(prefix.size()); };
    if (path == "/count")
        answer(fd, 200, std::to_string(g_count.load()));
    else if (path == "/png")
        answer(fd, 200, png_start() + std::string(100, 'p'));
    else if (path == "/jpg")
        answer(fd, 200, std::string("\xff\xd8\xff\xe0", 4) + std::string(100, 'j'));
    else if (path == "/jpg3")
        answer(fd, 200, std::string("\xff\xd8\xff", 3));
    else if (path == "/webp")
        answer(fd, 200, std::string("RIFF\x20\0\0\0WEBPVP8 ", 16) + std::string(20, 'w'));
    else if (path == "/webp12")
        answer(fd, 200, std::string("RIFF\0\0\0\0WEBP", 12));
    else if (path == "/gif")
        answer(fd, 200, "GIF89a" + std::string(50, 'g'));
    else if (path == "/html")
        answer(fd, 200, "<!doctype html><p>not a picture</p>");
    else if (path == "/svg")
        answer(fd, 200, "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>");
    else if (path.rfind("/size/", 0) == 0)
        sized(fd, std::stoul(after("/size/")), true);
    else if (path.rfind("/nolength/", 0) == 0)
        sized(fd, std::stoul(after("/nolength/")), false);
    else if (path == "/short")
        send_all(fd, head(200, "Content-Length: 1000\r\n") + png_start() + std::string(92, 's'));
    else if (path.rfind("/status/", 0) == 0)
        answer(fd, std::stoi(after("/status/")), "");
    else if (path.rfind("/redirect/", 0) == 0) {
        int n = std::stoi(after("/redirect/"));
        if (n <= 0)
            answer(fd, 200, png_start() + std::string(100, 'r'));
        else
            redirect(fd, "/redirect/" + std::to_string(n - 1));
    } else if (path.rfind("/to/", 0) == 0)
        redirect(fd, percent_decode(after("/to/")));
    else
        answer(fd, 404, "");
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buf, sizeof buf, 0) > 0) {}
    ::close(fd);
}

}  // namespace

int main() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) return 1;
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    for (;;) {
        int fd = ::accept(s, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}
