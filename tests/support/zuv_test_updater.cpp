// The whole application trusting an update key of the test's choosing and the stand-in platform server's
// plain http on loopback, for end-to-end tests of "Check for updates…" (the key is made by the test, the
// server's port is known only when it runs). Never installed: the program `zuv` trusts only the key it was
// built with, over https.
//
//   zuv_test_updater --update-key FILE [zuv's options]
//
// FILE holds the public key as the build setting does: standard base64 of the two-line public key file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "update/updater.hpp"

namespace {

std::string g_key;

bool key_load(const char* file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    g_key = ss.str();
    while (!g_key.empty() && (g_key.back() == '\n' || g_key.back() == '\r')) g_key.pop_back();
    return !g_key.empty();
}

}  // namespace

namespace zuv::update {
Trust update_trust() { return Trust{g_key, true}; }
}  // namespace zuv::update

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--update-key" || !key_load(argv[2])) {
        std::fprintf(stderr, "usage: zuv_test_updater --update-key FILE [options]\n");
        return 2;
    }
    std::vector<char*> rest{argv[0]};
    for (int i = 3; i < argc; ++i) rest.push_back(argv[i]);
    rest.push_back(nullptr);
    return zuv::app::run(static_cast<int>(rest.size()) - 1, rest.data());
}
