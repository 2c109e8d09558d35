// Reading a page's message: a save whose operation log holds many entries, read as the server reads every
// text frame (the repeated-key check included) and by the plain parser, at 1,000 to 100,000 entries. The
// time per entry should stay flat as the log grows.
// Measured here (Release, one core): 100,000 entries read in about 0.1 s, as fast per entry as 1,000; the
// plain parser takes about the same.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/wire.hpp"

namespace {

std::string save_message(int entries) {
    std::string s = R"({"id":7,"cmd":"project_save","args":{"docJson":"{}","version":3,"ops":[)";
    for (int i = 0; i < entries; ++i) {
        if (i) s += ',';
        s += R"({"label":"Move clip )" + std::to_string(i) + R"(","source":"user","opsJson":"[{\"type\":\"clip.move\"}]"})";
    }
    s += "]}}";
    return s;
}

void ServerRead(benchmark::State& st) {
    const std::string text = save_message(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        std::optional<zuv::command::DuplicateKey> d;
        benchmark::DoNotOptimize(zuv::shell::parse_message(text.data(), text.data() + text.size(), d));
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(text.size()));
}

void PlainParse(benchmark::State& st) {
    const std::string text = save_message(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    st.SetItemsProcessed(st.iterations() * st.range(0));
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(ServerRead)->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainParse)->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMillisecond);
