// Starts the stand-in release server (tests/support/release_server.cpp) on a loopback port of the system's
// choosing, serving the files of one folder, and ends it with the object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

// Starts the server program with a pipe on its standard input and another on its standard output.
// The constructor blocks until the port line arrives, so a finished object has a server that is
// already listening. The input pipe is never written to; holding it open keeps the server alive.
extern char** environ;

namespace zuv::testing {

class ReleaseServer {
public:
    explicit ReleaseServer(const std::filesystem::path& folder) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // If the child kept this write end, it would never see its own input close.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string program = ZUV_RELEASE_SERVER, dir = folder.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(dir.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // Kept until destruction. If the test process dies first, the system closes it and the
        // server ends by itself.
        stdin_ = in[1];
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        port_ = std::stoi(line);
    }
    ~ReleaseServer() {
        ::close(stdin_);
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A copy would close the same descriptor and signal the same process twice.
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    int port() const { return port_; }
    // The route is appended unchanged, so it must begin with a slash.
    std::string url(const std::string& route) const { return "http://127.0.0.1:" + std::to_string(port_) + route; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace zuv::testing
