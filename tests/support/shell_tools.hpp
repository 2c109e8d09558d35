// Running FFmpeg and other programs from tests: making media with lavfi and reading a command's output.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace zuv::testing {

// FFmpeg quietly with the given arguments (a shell line); the test fails when it does not succeed.
inline void ffmpeg(const std::string& args) {
    std::string cmd = "ffmpeg -nostdin -v error -y " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Everything the shell line writes on standard output.
inline std::string capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

// A fresh empty folder in the temporary folder, named by the tag, the process and a running number.
inline std::filesystem::path temp_folder(const std::string& tag) {
    static std::atomic<int> n{0};
    auto p = std::filesystem::temp_directory_path() /
             ("zuv-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

// Removes a test's folder, which a helper it started (a keyring daemon ending with its session) may still be
// writing into or clearing: tried again for up to 5 s while entries come and go under it.
inline void remove_tree(const std::filesystem::path& p) {
    for (int i = 0; i < 250; ++i) {
        std::error_code ec;
        std::filesystem::remove_all(p, ec);
        if (!ec && !std::filesystem::exists(p, ec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "could not remove " << p;
}

// Points HOME and the configuration folder into `home`; with `own_session` also the data and runtime folders,
// and no session bus, so that nothing reaches the user's keyring.
inline void private_home(const std::filesystem::path& home, bool own_session) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    if (own_session) {
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        std::filesystem::create_directories(home / "run");
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace zuv::testing
