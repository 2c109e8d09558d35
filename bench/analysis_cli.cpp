// A small command-line front of the analyses for bench/analysis_compare.sh: the rhythm of raw mono f32le
// samples at 22,050 Hz, and the silences or scenes of an FFmpeg filter log read from standard input.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "rhythm/rhythm.hpp"

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: analysis_cli rhythm FILE.f32 | silences DURATION_US | scenes DURATION_US\n");
        return 2;
    }
    const std::string what = argv[1];
    if (what == "rhythm") {
        std::ifstream in(argv[2], std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::vector<float> samples = zuv::rhythm::rhythm_samples_from_bytes(bytes);
        std::cout << zuv::rhythm::to_json(zuv::rhythm::rhythm_analyse(samples, zuv::rhythm::kSampleRate)).dump()
                  << "\n";
        return 0;
    }
    std::stringstream log;
    log << std::cin.rdbuf();
    const int64_t duration = std::strtoll(argv[2], nullptr, 10);
    if (what == "silences") {
        for (const auto& s : zuv::analysis::silences_parse(log.str(), duration))
            std::cout << s.start_us << " " << s.end_us << "\n";
    } else if (what == "scenes") {
        for (const auto& s : zuv::analysis::scenes_from_cuts(zuv::analysis::scene_cuts_parse(log.str()), duration))
            std::cout << s.start_us << " " << s.end_us << "\n";
    } else {
        return 2;
    }
    return 0;
}
