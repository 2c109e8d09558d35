// Rhythm analysis over the longest audio the pipeline decodes: 720 s, mono, 22,050 Hz.

#include "rhythm/rhythm.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A 124 BPM kick-and-hat pattern with a quiet first half, so every step (beats, sections, drop) has work.
const std::vector<float>& longest_audio() {
    // Built on the first call and kept, so both benchmarks read the same samples.
    static const std::vector<float> samples = [] {
        constexpr uint32_t rate = zuv::rhythm::kSampleRate;
        constexpr double period = 60.0 / 124.0;
        std::vector<float> s(static_cast<std::size_t>(zuv::rhythm::kLongestSeconds) * rate);
        uint32_t noise = 12345;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            // Seconds since the last beat (u) and since the last half-beat (off): with a period of
            // about 0.484 s, the hat starts about 0.242 s after each kick.
            const double u = std::fmod(t, period);
            const double off = std::fmod(t + period / 2, period);
            // Unsigned arithmetic wraps at 32 bits, and the fixed seed makes the noise the same in
            // every run.
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^23 give 0 up to just under 2, so the noise lies in [-1,
            // 1).
            const double white = static_cast<double>(noise >> 8) / (1u << 23) - 1.0;
            const double gain = t < 360 ? 0.2 : 1.0;
            // The pitch falls from 170 Hz towards 50 Hz, and the envelope is down to about 1.3 %
            // when the next beat starts.
            const double kick = std::sin(2 * M_PI * (50 + 120 * std::exp(-u * 40)) * u) * std::exp(-u * 9);
            const double hat = 0.1 * white * std::exp(-off * 120);
            s[i] = static_cast<float>(gain * (0.7 * kick + hat));
        }
        return s;
    }();
    return samples;
}

void BM_RhythmAnalyse720s(benchmark::State& state) {
    // Fetched before the loop, so making the samples is not timed.
    const std::vector<float>& samples = longest_audio();
    for (auto _ : state) {
        zuv::rhythm::Rhythm r = zuv::rhythm::rhythm_analyse(samples, zuv::rhythm::kSampleRate);
        benchmark::DoNotOptimize(r);
    }
    // Reported as samples per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples.size()));
}
BENCHMARK(BM_RhythmAnalyse720s)->Unit(benchmark::kMillisecond);

void BM_RhythmOnsetEnvelope720s(benchmark::State& state) {
    const std::vector<float>& samples = longest_audio();
    for (auto _ : state) {
        std::vector<double> env = zuv::rhythm::rhythm_onset_envelope(samples);
        benchmark::DoNotOptimize(env);
    }
}
BENCHMARK(BM_RhythmOnsetEnvelope720s)->Unit(benchmark::kMillisecond);

}  // namespace
