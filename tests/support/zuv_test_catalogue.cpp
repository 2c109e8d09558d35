// The whole application with a speech catalogue of the test's choosing, for end-to-end tests of speech
// downloads against the stand-in release server (whose port is known only when it runs). Never installed:
// the program `zuv` keeps the catalogue it was built with.
//
//   zuv_test_catalogue --catalogue FILE [zuv's options]
//
// FILE is a JSON object from catalogue id to {"url", "sha256", "size"}; those three replace the built-in
// entry's, every other field stays.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run.hpp"
#include "asr/catalogue.hpp"

namespace {

std::vector<zuv::asr::AsrDownload> g_entries;
std::vector<std::string> g_texts;  // the replaced addresses and digests the entries point into

bool catalogue_load(const char* file) {
    std::ifstream in(file);
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object()) return false;
    const auto built_in = zuv::asr::asr_downloads_built_in();
    g_texts.reserve(2 * built_in.size());
    for (auto e : built_in) {
        const std::string id(e.id);
        if (j.contains(id)) {
            const auto& o = j[id];
            g_texts.push_back(o.at("url").get<std::string>());
            e.url = g_texts.back();
            g_texts.push_back(o.at("sha256").get<std::string>());
            e.sha256 = g_texts.back();
            e.size = o.at("size").get<uint64_t>();
        }
        g_entries.push_back(e);
    }
    return true;
}

}  // namespace

namespace zuv::asr {
std::span<const AsrDownload> asr_downloads() {
    if (g_entries.empty()) return asr_downloads_built_in();
    return g_entries;
}
}  // namespace zuv::asr

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--catalogue" || !catalogue_load(argv[2])) {
        std::fprintf(stderr, "usage: zuv_test_catalogue --catalogue FILE [options]\n");
        return 2;
    }
    std::vector<char*> rest{argv[0]};
    for (int i = 3; i < argc; ++i) rest.push_back(argv[i]);
    rest.push_back(nullptr);
    return zuv::app::run(static_cast<int>(rest.size()) - 1, rest.data());
}
