#include "rhythm/rhythm.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <numbers>
#include <utility>

#include <fftw3.h>
#include <nlohmann/json.hpp>

namespace zuv::rhythm {

namespace {

// Decoded float audio can carry NaN or infinities; they count as silence.
inline float finite_or_zero(float s) { return std::isfinite(s) ? s : 0.0f; }

// A double turned into a count: negative or NaN gives 0, values past the range give the largest count.
std::size_t to_count(double v) {
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

// A double turned into signed microseconds: NaN gives 0, values past the range saturate.
int64_t to_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Seconds per envelope frame.
double hop_seconds(uint32_t sample_rate) { return static_cast<double>(kHop) / static_cast<double>(sample_rate); }

// Sample position of a beat: the centre of its frame's window.
uint64_t beat_position(std::size_t frame) { return static_cast<uint64_t>(frame) * kHop + kHop; }

int64_t position_us(uint64_t position, uint32_t sample_rate) {
    // std::round rounds halves away from zero.
    return to_i64(std::round(static_cast<double>(position) / static_cast<double>(sample_rate) * 1'000'000.0));
}

// FFTW's planner keeps global state; creating and destroying plans must not overlap between threads.
std::mutex& fftw_planner_mutex() {
    static std::mutex m;
    return m;
}

// A forward single-precision FFT of one frame, with its buffers, for the length of one envelope computation.
class FrameFft {
public:
    FrameFft() {
        in_ = static_cast<float*>(fftwf_malloc(sizeof(float) * kFrameLength));
        out_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kFrameLength / 2 + 1)));
        std::lock_guard lock(fftw_planner_mutex());
        plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(kFrameLength), in_, out_, FFTW_ESTIMATE);
    }
    ~FrameFft() {
        {
            std::lock_guard lock(fftw_planner_mutex());
            fftwf_destroy_plan(plan_);
        }
        fftwf_free(out_);
        fftwf_free(in_);
    }
    FrameFft(const FrameFft&) = delete;
    FrameFft& operator=(const FrameFft&) = delete;

    float* input() { return in_; }
    const fftwf_complex* run() {
        fftwf_execute(plan_);
        return out_;
    }

private:
    float* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

}  // namespace

double rhythm_tempo_prior(double period, uint32_t sample_rate) {
    if (!(period > 0) || sample_rate == 0) return 0.0;
    const double octaves = std::log2(60.0 / (period * hop_seconds(sample_rate)) / kPriorCentreBpm);
    return std::exp(-0.5 * octaves * octaves);
}

LagRange lag_range(uint32_t sample_rate) {
    const double hop = hop_seconds(sample_rate);
    return {to_count(std::floor(kShortestPeriodS / hop)), to_count(std::ceil(kLongestPeriodS / hop))};
}

std::vector<float> rhythm_samples_from_bytes(std::span<const uint8_t> bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const uint8_t* b = bytes.data() + 4 * i;
        const uint32_t bits = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        std::memcpy(&out[i], &bits, sizeof(float));
    }
    return out;
}

namespace {

// Periodic Hann window.
void hann_window(float (&window)[kFrameLength]) {
    for (std::size_t i = 0; i < kFrameLength; ++i) {
        window[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) /
                                           static_cast<float>(kFrameLength));
    }
}

// The compressed magnitudes ln(1 + 10·m) of bins 0..kBins-1 of frame k, as the envelope reads them.
void frame_magnitudes(std::span<const float> samples, std::size_t k, const float (&window)[kFrameLength], FrameFft& fft,
                      float* out) {
    float* x = fft.input();
    const float* s = samples.data() + k * kHop;
    for (std::size_t i = 0; i < kFrameLength; ++i) x[i] = finite_or_zero(s[i]) * window[i];
    const fftwf_complex* spectrum = fft.run();
    for (std::size_t b = 0; b < kBins; ++b) {
        const float re = spectrum[b][0];
        const float im = spectrum[b][1];
        out[b] = std::log(10.0f * std::sqrt(re * re + im * im) + 1.0f);
    }
}

// Half-wave rectified flux above its local mean (kMeanRadius frames each side), normalised to 0..1 (or, with
// `normalise` false, left in the flux's own units).
std::vector<double> flux_to_envelope(const std::vector<double>& flux, bool normalise = true) {
    const std::size_t frames = flux.size();
    std::vector<double> env(frames, 0.0);
    for (std::size_t j = 0; j < frames; ++j) {
        const std::size_t lo = j >= kMeanRadius ? j - kMeanRadius : 0;
        const std::size_t hi = std::min(frames, j + kMeanRadius + 1);
        double total = 0.0;
        for (std::size_t i = lo; i < hi; ++i) total += flux[i];
        const double v = flux[j] - total / static_cast<double>(hi - lo);
        env[j] = v > 0 ? v : 0.0;  // also turns a NaN from overflowing spectra into 0
    }

    if (!normalise) return env;
    double peak = 0.0;
    for (double v : env) {
        if (v > peak) peak = v;
    }
    if (peak > 0 && std::isfinite(peak)) {
        for (double& v : env) v /= peak;
    }
    return env;
}

}  // namespace

OnsetEnvelopes rhythm_onset_envelopes(std::span<const float> samples) {
    const std::size_t n = samples.size();
    if (n < kFewestSamples) return {};

    float window[kFrameLength];
    hann_window(window);

    const std::size_t frames = (n - kFrameLength) / kHop + 1;
    std::vector<double> flux(frames, 0.0);
    std::vector<std::vector<double>> band_flux(kOctaveBands, std::vector<double>(frames, 0.0));
    // The band of each bin; kOctaveBands for the bins below the first band.
    std::size_t band_of[kBins];
    for (std::size_t b = 0; b < kBins; ++b) {
        band_of[b] = kOctaveBands;
        for (std::size_t q = 0; q < kOctaveBands; ++q) {
            if (b >= kOctaveBandEdges[q] && b < kOctaveBandEdges[q + 1]) band_of[b] = q;
        }
    }
    std::vector<float> prev(kBins, 0.0f);
    FrameFft fft;
    float magnitudes[kBins];
    for (std::size_t k = 0; k < frames; ++k) {
        double sum = 0.0;
        double band[kOctaveBands + 1] = {};
        frame_magnitudes(samples, k, window, fft, magnitudes);
        for (std::size_t b = 0; b < kBins; ++b) {
            const float m = magnitudes[b];
            const float d = m - prev[b];
            if (d > 0) {
                sum += d;
                band[band_of[b]] += d;
            }
            prev[b] = m;
        }
        // The first frame has nothing to compare with; it only fills prev.
        flux[k] = k == 0 ? 0.0 : sum;
        for (std::size_t q = 0; q < kOctaveBands; ++q) band_flux[q][k] = k == 0 ? 0.0 : band[q];
    }
    OnsetEnvelopes out;
    out.full = flux_to_envelope(flux);
    out.low = flux_to_envelope(band_flux[0]);
    for (std::size_t q = 0; q < kOctaveBands; ++q) {
        // Per bin, so that the bands' onsets compare with each other whatever their width.
        const double bins = static_cast<double>(kOctaveBandEdges[q + 1] - kOctaveBandEdges[q]);
        for (double& v : band_flux[q]) v /= bins;
        out.bands.push_back(flux_to_envelope(band_flux[q], false));
    }
    return out;
}

std::vector<double> rhythm_onset_envelope(std::span<const float> samples) {
    return rhythm_onset_envelopes(samples).full;
}

std::vector<double> rhythm_autocorrelation(std::span<const double> env, std::size_t min_lag, std::size_t max_lag) {
    const std::size_t frames = env.size();
    std::vector<double> acf(max_lag + 2, 0.0);
    for (std::size_t lag = min_lag; lag <= max_lag + 1; ++lag) {
        if (lag >= frames) break;
        double sum = 0.0;
        for (std::size_t j = 0; j + lag < frames; ++j) sum += env[j] * env[j + lag];
        acf[lag] = sum / static_cast<double>(frames - lag);
    }
    return acf;
}

std::optional<double> rhythm_beat_period(std::span<const double> env, uint32_t sample_rate) {
    if (sample_rate == 0) return std::nullopt;
    const auto [min_lag, max_lag] = lag_range(sample_rate);
    // Fewer frames than four of the longest periods (written so that 4·max_lag cannot overflow).
    if (max_lag > env.size() / 4) return std::nullopt;
    const std::vector<double> acf = rhythm_autocorrelation(env, min_lag, max_lag);
    if (min_lag > max_lag) return std::nullopt;

    // Candidates every half lag, each read through a box two lags wide: a whole lag L takes acf[L] and half
    // of each neighbour, a half lag L + 1/2 takes acf[L] and acf[L + 1]. A click's peak is one or two frames
    // wide, so a period between two whole lags splits its mass over both while its double lands on one; read
    // through the box, every period scores its whole mass wherever it falls on the grid, and the prior alone
    // weighs the levels. acf is 0 below the shortest lag, so the box at the shortest lag has one side empty.
    std::size_t best_lag = min_lag;
    double best_score = 0.0;
    bool first = true;
    for (std::size_t half = 2 * min_lag; half <= 2 * max_lag; ++half) {
        const std::size_t lag = half / 2;
        const bool between = half % 2 == 1;
        const double below = lag > 0 ? acf[lag - 1] : 0.0;
        const double mass = between ? acf[lag] + acf[lag + 1] : acf[lag] + 0.5 * (below + acf[lag + 1]);
        const double score = rhythm_tempo_prior(0.5 * static_cast<double>(half), sample_rate) * mass;
        if (first || score > best_score) {
            // The period is refined around the box's larger lag.
            best_lag = between && acf[lag + 1] > acf[lag] ? lag + 1 : lag;
            best_score = score;
            first = false;
        }
    }
    if (!(best_score > 0) || best_lag == 0) return std::nullopt;

    const double a = acf[best_lag - 1];
    const double b = acf[best_lag];
    const double c = acf[best_lag + 1];
    const double den = a - 2.0 * b + c;
    double shift = 0.0;
    if (std::fabs(den) > kCurvatureEpsilon) shift = std::clamp((a - c) * 0.5 / den, -0.5, 0.5);
    const double period = static_cast<double>(best_lag) + shift;
    if (!(period >= kShortestUsablePeriod)) return std::nullopt;
    return period;
}

std::vector<std::size_t> rhythm_beats_place(std::span<const double> env, double period) {
    const std::size_t frames = env.size();
    if (frames == 0 || !(period >= kShortestUsablePeriod) || !std::isfinite(period)) return {};
    const std::size_t near = to_count(std::round(period / 2.0));
    const std::size_t far = to_count(std::round(2.0 * period));
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    // The penalty depends only on the distance back; far ≥ near because the period is at least 2 frames.
    // No predecessor lies further back than the frame count.
    const std::size_t reach = std::min(far, frames);
    std::vector<double> penalty(reach + 1, 0.0);
    for (std::size_t d = near; d <= reach; ++d) {
        const double r = std::log(static_cast<double>(d) / period);
        penalty[d] = kTightness * r * r;
    }

    std::vector<double> score(frames, 0.0);
    std::vector<std::size_t> back(frames, none);
    for (std::size_t t = 0; t < frames; ++t) {
        score[t] = env[t];
        if (t < near) continue;
        const std::size_t latest = t - near;
        const std::size_t earliest = t >= far ? t - far : 0;
        if (earliest > latest) continue;
        std::size_t best_p = earliest;
        double best_v = score[earliest] - penalty[t - earliest];
        for (std::size_t p = earliest + 1; p <= latest; ++p) {
            const double v = score[p] - penalty[t - p];
            if (v > best_v) {
                best_v = v;
                best_p = p;
            }
        }
        if (best_v > 0) {
            score[t] = best_v + env[t];
            back[t] = best_p;
        }
    }

    const std::size_t start = to_count(static_cast<double>(frames) - std::ceil(period));
    std::size_t last = std::min(start, frames - 1);
    for (std::size_t t = last + 1; t < frames; ++t) {
        if (score[t] >= score[last]) last = t;  // the latest frame wins a tie; a NaN never wins
    }

    std::vector<std::size_t> beats;
    for (std::size_t f = last; f != none; f = back[f]) beats.push_back(f);
    std::reverse(beats.begin(), beats.end());

    std::size_t first = 0;
    while (first < beats.size() && env[beats[first]] < kWeakEdge) ++first;
    std::size_t end = beats.size();
    while (end > first && env[beats[end - 1]] < kWeakEdge) --end;
    return {beats.begin() + static_cast<std::ptrdiff_t>(first), beats.begin() + static_cast<std::ptrdiff_t>(end)};
}

namespace {

// The strongest onset within kOnsetReach frames of a (possibly fractional) frame position.
double onset_near(std::span<const double> env, double position) {
    if (env.empty() || !(position >= 0)) return 0.0;
    const std::size_t last = env.size() - 1;
    const std::size_t below = to_count(std::floor(position));
    const std::size_t from = std::min(last, below - std::min(below, kOnsetReach));
    const std::size_t to = std::min(last, to_count(std::ceil(position)) + kOnsetReach);
    double best = 0.0;
    for (std::size_t f = from; f <= to; ++f) best = std::max(best, env[f]);
    return best;
}

}  // namespace

namespace {

// The strongest frame within kOnsetReach of a frame of the envelope (the earliest of equals).
std::size_t strongest_frame_near(std::span<const double> env, std::size_t frame) {
    std::size_t best = frame;
    const std::size_t from = frame - std::min(frame, kOnsetReach);
    const std::size_t to = std::min(env.size() - 1, frame + kOnsetReach);
    for (std::size_t f = from; f <= to; ++f) {
        if (env[f] > env[best]) best = f;
    }
    return best;
}

}  // namespace

namespace {

// The mean, over pairs of frames, of the cosine between the spectral rises (each bin's rise of ln(1 + 10·m) from
// the frame before, as the envelope sums it) at the strongest frame within a frame of each; pairs where either
// has no frame before it or no rise are passed over. 0 when no pair is left.
double rise_likeness(std::span<const float> samples, std::span<const double> env,
                     std::span<const std::pair<std::size_t, std::size_t>> pairs) {
    const std::size_t n = samples.size();
    if (pairs.empty() || n < kFewestSamples || env.empty()) return 0.0;
    const std::size_t last_frame = (n - kFrameLength) / kHop;
    float window[kFrameLength];
    hann_window(window);
    FrameFft fft;
    // The rise of each bin from the frame before at the strongest frame near `at`; false where there is no
    // frame before it.
    const auto rise = [&](std::size_t at, std::vector<float>& out) {
        if (at >= env.size()) return false;
        const std::size_t f = strongest_frame_near(env, at);
        if (f == 0 || f > last_frame) return false;
        float before[kBins];
        frame_magnitudes(samples, f - 1, window, fft, before);
        frame_magnitudes(samples, f, window, fft, out.data());
        for (std::size_t b = 0; b < kBins; ++b) out[b] = std::max(0.0f, out[b] - before[b]);
        return true;
    };
    std::vector<float> first(kBins);
    std::vector<float> second(kBins);
    double total = 0.0;
    std::size_t counted = 0;
    for (const auto& [a, b] : pairs) {
        if (!rise(a, first) || !rise(b, second)) continue;
        double dot = 0.0;
        double first_norm = 0.0;
        double second_norm = 0.0;
        for (std::size_t k = kLowBandFirstBin; k < kBins; ++k) {
            // Every octave of bins weighs alike: counted by bins, the hundreds of high bins of a noise (a hat
            // on the beats and between them) outweigh the few low ones of a kick, and a hat over a kick would
            // pass for the hat alone.
            const double weight = 1.0 / static_cast<double>(std::bit_floor(k));
            dot += weight * first[k] * second[k];
            first_norm += weight * first[k] * first[k];
            second_norm += weight * second[k] * second[k];
        }
        if (!(first_norm > 0) || !(second_norm > 0)) continue;
        total += dot / std::sqrt(first_norm * second_norm);
        ++counted;
    }
    return counted ? total / static_cast<double>(counted) : 0.0;
}

}  // namespace

double rhythm_midpoint_likeness(std::span<const float> samples, std::span<const double> env,
                                std::span<const std::size_t> frames) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) pairs.emplace_back(frames[i], (frames[i] + frames[i + 1]) / 2);
    return rise_likeness(samples, env, pairs);
}

double rhythm_beat_likeness(std::span<const float> samples, std::span<const double> env,
                            std::span<const std::size_t> frames) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) pairs.emplace_back(frames[i], frames[i + 1]);
    return rise_likeness(samples, env, pairs);
}

namespace {

// The strongest onsets at the beats, and at a fraction of the way from each beat to the next.
std::vector<double> onsets_at(std::span<const double> env, std::span<const std::size_t> frames) {
    std::vector<double> onsets;
    onsets.reserve(frames.size());
    for (std::size_t f : frames) onsets.push_back(onset_near(env, static_cast<double>(f)));
    return onsets;
}

std::vector<double> onsets_between(std::span<const double> env, std::span<const std::size_t> frames, double fraction) {
    std::vector<double> onsets;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        const double from = static_cast<double>(frames[i]);
        onsets.push_back(onset_near(env, from + fraction * (static_cast<double>(frames[i + 1]) - from)));
    }
    return onsets;
}

double mean_of(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// The median of some values; 0 for none.
double median_of(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double mean_onset_between(std::span<const double> env, std::span<const std::size_t> frames, double fraction) {
    return mean_of(onsets_between(env, frames, fraction));
}

double mean_onset_at(std::span<const double> env, std::span<const std::size_t> frames) {
    return mean_of(onsets_at(env, frames));
}

double median_onset_at(std::span<const double> env, std::span<const std::size_t> frames) {
    return median_of(onsets_at(env, frames));
}

double median_onset_between(std::span<const double> env, std::span<const std::size_t> frames, double fraction) {
    return median_of(onsets_between(env, frames, fraction));
}

}  // namespace

double rhythm_midpoint_ratio(std::span<const double> env, std::span<const std::size_t> frames) {
    if (frames.size() < 2) return 0.0;
    const double at_beats = mean_onset_at(env, frames);
    return at_beats > 0 ? mean_onset_between(env, frames, 0.5) / at_beats : 0.0;
}

double rhythm_subdivision_contrast(std::span<const double> env, std::span<const std::size_t> frames) {
    if (frames.size() < 2) return 0.0;
    const double at_beats = mean_onset_at(env, frames);
    if (!(at_beats > 0)) return 0.0;
    const double halfway = mean_onset_between(env, frames, 0.5);
    const double quarters = (mean_onset_between(env, frames, 0.25) + mean_onset_between(env, frames, 0.75)) / 2.0;
    return (halfway - quarters) / at_beats;
}

double rhythm_thirds_ratio(std::span<const double> env, std::span<const std::size_t> frames) {
    if (frames.size() < 2) return 0.0;
    const double at_beats = mean_onset_at(env, frames);
    if (!(at_beats > 0)) return 0.0;
    return (mean_onset_between(env, frames, 1.0 / 3.0) + mean_onset_between(env, frames, 2.0 / 3.0)) / 2.0 / at_beats;
}

namespace {

// How much the onsets of every other item differ from those of the items between (absolute difference of the
// two means); 0 with fewer than 2 items.
double alternation(std::span<const double> onsets) {
    if (onsets.size() < 2) return 0.0;
    double sum[2] = {};
    std::size_t count[2] = {};
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        sum[i % 2] += onsets[i];
        ++count[i % 2];
    }
    return std::fabs(sum[0] / static_cast<double>(count[0]) - sum[1] / static_cast<double>(count[1]));
}

}  // namespace

bool rhythm_accents_on_beats(std::span<const double> env, std::span<const std::size_t> frames) {
    if (frames.size() < 3) return false;
    std::vector<double> at(frames.size());
    std::vector<double> between(frames.size() - 1);
    for (std::size_t i = 0; i < frames.size(); ++i) at[i] = onset_near(env, static_cast<double>(frames[i]));
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        between[i] = onset_near(env, (static_cast<double>(frames[i]) + static_cast<double>(frames[i + 1])) / 2.0);
    }
    return alternation(at) >= alternation(between);
}

namespace {

// The beats of a shorter period taken from a longer one, and how many of them make one of its beats.
struct Divided {
    std::vector<std::size_t> beats;
    double divisor = 2.0;
};

// The beats placed for `period` when that gives enough of them and the period lies in the tempo search's
// range; otherwise none.
std::optional<std::vector<std::size_t>> beats_for(std::span<const double> env, double period, const LagRange& lags) {
    if (period < static_cast<double>(lags.min_lag) || period > static_cast<double>(lags.max_lag)) return std::nullopt;
    std::vector<std::size_t> beats = rhythm_beats_place(env, period);
    if (beats.size() < kFewestBeats) return std::nullopt;
    return beats;
}

// The half-period decision: the beats placed for P/2 when those placed for P fall on every other pulse,
// otherwise none. `frames` are the beats placed for P. When the midpoints alone do not show the pulse below P
// and the onsets a third and two thirds of the way are stronger than both those halfway and those at the
// quarters, P is a bar of three (a waltz found at its bar: nothing halfway, its chords at the thirds) and the
// beats are placed for P/3 instead.
std::optional<Divided> halved_beats(std::span<const double> env, std::span<const std::size_t> frames, double period,
                                    const LagRange& lags) {
    const double half = period / 2.0;
    if (half < static_cast<double>(lags.min_lag)) return std::nullopt;
    const double ratio = rhythm_midpoint_ratio(env, frames);
    const double contrast = rhythm_subdivision_contrast(env, frames);
    // Onsets at the quarters stronger than halfway: the midpoint is a pulse the envelope barely shows (a kick
    // with no attack) between two that it does, and the quarters are the level below it.
    const bool quarters_over_midpoint = contrast < 0;
    if (!(ratio >= kSubdividedHalfEvidence) && !quarters_over_midpoint) return std::nullopt;
    std::vector<std::size_t> halved = rhythm_beats_place(env, half);
    if (halved.size() < kFewestBeats) return std::nullopt;
    if (ratio >= kHalfPeriodEvidence) return Divided{std::move(halved), 2.0};
    // Below kHalfPeriodEvidence the midpoints alone do not decide; the half period is taken when its own
    // beats are subdivided in turn (onsets halfway between them, above those at their quarters), so that P
    // spans two levels of the pulse above the fastest one. With weak midpoints the new beats must also carry
    // the accents of the bar rather than fall between them.
    if (rhythm_subdivision_contrast(env, halved) < kSubdivisionEvidence) return std::nullopt;
    if (!(ratio >= kSubdividedHalfEvidence) && !rhythm_accents_on_beats(env, halved)) return std::nullopt;
    // P is to be divided. Into two or three: whichever points of P hold more, its halves and quarters or its
    // thirds (no constant: the three compared with each other). The contrast is the midpoints less the
    // quarters, both over the onsets at the beats, so the quarters are what the ratio leaves of it.
    const double quarters = ratio - contrast;
    const double thirds = rhythm_thirds_ratio(env, frames);
    if (thirds > ratio && thirds > quarters) {
        if (std::optional<std::vector<std::size_t>> third = beats_for(env, period / 3.0, lags)) {
            return Divided{std::move(*third), 3.0};
        }
    }
    return Divided{std::move(halved), 2.0};
}

// The 2:3 decision: the beats placed for 2P/3 when the onsets a third and two thirds of the way between the
// beats placed for P are nearly as strong as those at the beats (the beats then fall in turn on every pulse
// of the bar), the beats for 2P/3 are subdivided and carry the accents; otherwise none.
std::optional<std::vector<std::size_t>> two_thirds_beats(std::span<const double> env,
                                                         std::span<const std::size_t> frames, double period,
                                                         const LagRange& lags) {
    const double shorter = period * 2.0 / 3.0;
    if (shorter < static_cast<double>(lags.min_lag)) return std::nullopt;
    if (!(rhythm_thirds_ratio(env, frames) >= kThirdsEvidence)) return std::nullopt;
    std::vector<std::size_t> beats = rhythm_beats_place(env, shorter);
    if (beats.size() < kFewestBeats) return std::nullopt;
    if (rhythm_subdivision_contrast(env, beats) < kSubdivisionEvidence || !rhythm_accents_on_beats(env, beats)) {
        return std::nullopt;
    }
    return beats;
}

}  // namespace

double rhythm_low_band_alternation(std::span<const double> low, std::span<const std::size_t> frames) {
    if (frames.size() < 4) return 1.0;
    double sum[4] = {};
    std::size_t count[4] = {};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        sum[i % 4] += onset_near(low, static_cast<double>(frames[i]));
        ++count[i % 4];
    }
    double mean[4];
    for (std::size_t c = 0; c < 4; ++c) mean[c] = sum[c] / static_cast<double>(count[c]);
    double best = 1.0;
    for (std::size_t parity = 0; parity < 2; ++parity) {
        const double carrying = std::min(mean[parity], mean[parity + 2]);
        const double between = std::max(mean[1 - parity], mean[3 - parity]);
        if (carrying > 0) best = std::min(best, between / carrying);
    }
    return best;
}

namespace {

// The beats split by beat number mod `group`, and the class with the strongest mean onset (the first of
// equals), the accented one. Every class is non-empty when there are at least `group` beats.
struct BeatClasses {
    std::vector<std::vector<std::size_t>> classes;
    std::size_t accented = 0;
};
BeatClasses beat_classes(std::span<const double> env, std::span<const std::size_t> frames, std::size_t group) {
    BeatClasses out;
    out.classes.resize(group);
    for (std::size_t i = 0; i < frames.size(); ++i) out.classes[i % group].push_back(frames[i]);
    for (std::size_t q = 1; q < group; ++q) {
        if (mean_onset_at(env, out.classes[q]) > mean_onset_at(env, out.classes[out.accented])) out.accented = q;
    }
    return out;
}

}  // namespace

bool rhythm_weaker_beats_lighter(std::span<const std::vector<double>> bands, std::span<const double> env,
                                 std::span<const std::size_t> frames, std::size_t group) {
    if (group < 2 || frames.size() < 2 * group) return false;
    const BeatClasses split = beat_classes(env, frames, group);
    const std::vector<std::size_t>& stronger = split.classes[split.accented];
    std::vector<std::size_t> weaker;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i % group != split.accented) weaker.push_back(frames[i]);
    }
    double loudest = 0.0;
    for (const std::vector<double>& band : bands) {
        if (band.size() != env.size()) return false;
        loudest = std::max(loudest, mean_onset_at(band, stronger));
    }
    std::vector<double> ratios;
    for (const std::vector<double>& band : bands) {
        const double on_stronger = mean_onset_at(band, stronger);
        if (!(on_stronger > 0) || on_stronger < kSoundingBand * loudest) continue;
        ratios.push_back(mean_onset_at(band, weaker) / on_stronger);
    }
    if (ratios.size() < 2) return false;
    std::sort(ratios.begin(), ratios.end());
    const double median = median_of(ratios);
    return ratios.back() * kLowBandEvidence <= 1.0 && median < kLowBandEvidence &&
           ratios.front() < kUnevenBands * ratios.back();
}

bool rhythm_every_other_beat_lighter(std::span<const std::vector<double>> bands, std::span<const double> env,
                                     std::span<const std::size_t> frames) {
    return rhythm_weaker_beats_lighter(bands, env, frames, 2);
}

namespace {

// The strongest frame within kOnsetReach of halfway between each beat and the next (the earliest of equals).
std::vector<std::size_t> midpoint_beats(std::span<const double> env, std::span<const std::size_t> frames) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        out.push_back(strongest_frame_near(env, (frames[i] + frames[i + 1]) / 2));
    }
    return out;
}

// Whether the low band sounds at the given fractions of the way between the beats about as strongly as at
// them: their mean onset at least kLowBandEvidence of that at the beats and at most its inverse (more than
// that means the beats themselves are off the kick, which moves the phase and not the period).
//
// With `typical` the medians are compared instead of the means: a level of the pulse is a sound that recurs
// at every one of its beats, and a mean lets one loud stroke a bar (a kick before the downbeat of a half-time
// groove) pass for a pulse halfway between the beats. The thirds keep the means: beats placed for three
// eighths fall in turn on the kick and between the kicks, so what sounds at each of them alternates by
// construction and only the mean over both says what the level holds.
bool low_band_also_at(std::span<const double> low, std::span<const std::size_t> frames,
                      std::initializer_list<double> fractions, bool typical = false) {
    if (frames.size() < 2) return false;
    const double at = typical ? median_onset_at(low, frames) : mean_onset_at(low, frames);
    double between = 0.0;
    for (double f : fractions) {
        between += typical ? median_onset_between(low, frames, f) : mean_onset_between(low, frames, f);
    }
    between /= static_cast<double>(fractions.size());
    return between >= kLowBandEvidence * at && between * kLowBandEvidence <= at && between > 0;
}

// Whether the low band sounds at the beats: its mean onset per bin there at least kSoundingBand of the
// loudest band's, the rule by which a band takes part in the comparison of what sounds on the beats. Below
// it (strings and pads without drums, whose bass changes once a bar) the low band, normalised on its own,
// is mostly the leakage of higher attacks and says nothing of the kick or the bass. True when the band
// envelopes are not given.
bool low_band_sounds(std::span<const std::vector<double>> bands, std::span<const double> env,
                     std::span<const std::size_t> frames) {
    if (bands.size() != kOctaveBands || frames.empty()) return true;
    double loudest = 0.0;
    for (const std::vector<double>& band : bands) {
        if (band.size() != env.size()) return true;
        loudest = std::max(loudest, mean_onset_at(band, frames));
    }
    return mean_onset_at(bands[0], frames) >= kSoundingBand * loudest;
}

// Whether the low band sounds on every other beat only, setting the beats apart more than the whole sound
// does: two sounds in turn (the kick, then something lighter), not one sound at two levels (a metronome's
// accent, alike in every band).
bool kick_on_every_other_beat(std::span<const double> env, std::span<const double> low,
                              std::span<const std::size_t> frames) {
    const double low_alternation = rhythm_low_band_alternation(low, frames);
    return low_alternation < kLowBandEvidence && low_alternation < rhythm_low_band_alternation(env, frames);
}

// The beats moved halfway towards the next when the low band is stronger there than at them: they lay on
// the off-beats (hats louder in the full band than the kick), and the kick's places are halfway.
std::vector<std::size_t> on_the_low_band(std::span<const double> env, std::span<const double> low,
                                         std::vector<std::size_t> frames) {
    if (frames.size() <= kFewestBeats || !(mean_onset_between(low, frames, 0.5) > mean_onset_at(low, frames))) {
        return frames;
    }
    return midpoint_beats(env, frames);
}

}  // namespace

std::vector<std::size_t> rhythm_beats_track(std::span<const double> env, double period, uint32_t sample_rate) {
    return rhythm_beats_track(env, {}, period, sample_rate);
}

std::vector<std::size_t> rhythm_beats_track(std::span<const double> env, std::span<const double> low, double period,
                                            uint32_t sample_rate) {
    OnsetEnvelopes envelopes;
    envelopes.full.assign(env.begin(), env.end());
    envelopes.low.assign(low.begin(), low.end());
    return rhythm_beats_track(envelopes, period, sample_rate);
}

namespace {

// The decisions of the level from the period P: halving, 2P/3, the phase on the low band and doubling.
// The same sound, quieter, halfway between the beats placed for P: the beats and the strokes between them are
// one pulse with an accent on every other stroke (a metronome's bar of two), not a beat and a subdivision by
// another sound (hats between a kick and a snare, a harp's other notes between its notes on the beat). Which
// of the pulse's two levels is the beat is then the listener's preference, the tempo prior: the beats for
// P/2 when the prior favours P/2, otherwise none. The autocorrelation that chose P is quadratic in the
// onsets, so an accent on every other stroke raises its mass at P by more than the prior's margin.
std::optional<std::vector<std::size_t>> same_sound_halved(std::span<const double> env, std::span<const float> samples,
                                                          std::span<const std::size_t> frames, double period,
                                                          uint32_t sample_rate, const LagRange& lags) {
    if (samples.empty()) return std::nullopt;
    if (!(rhythm_tempo_prior(period / 2.0, sample_rate) > rhythm_tempo_prior(period, sample_rate))) return std::nullopt;
    if (!(rhythm_midpoint_ratio(env, frames) >= kSubdividedHalfEvidence)) return std::nullopt;
    if (!(rhythm_midpoint_likeness(samples, env, frames) >= kSameSound)) return std::nullopt;
    return beats_for(env, period / 2.0, lags);
}

// Where the low band does not sound there is no kick or bass to set the level, and a line of notes in even
// strokes (a harp or a guitar arpeggio in eighths over a pad) is found at its strokes when its accent on the beat
// is light: the prior favours the faster level. The beat is then where the accents are: the beats for 2P, when
// nothing sounds between the beats for P (they are the fastest level), the strokes between those for 2P are
// weaker than theirs, and the strokes on them are not the same sound from one to the next (rhythm_beat_likeness
// below kSameSound: different notes of a line, not one sound repeated as a metronome's click is, accented or
// not, whose every click a listener counts). Otherwise the beats for P.
std::vector<std::size_t> accented_line_doubled(std::span<const double> env, std::span<const float> samples,
                                               std::vector<std::size_t> frames, double period, const LagRange& lags) {
    if (samples.empty() || !(rhythm_midpoint_ratio(env, frames) < kEmptyMidpoints) ||
        !(rhythm_thirds_ratio(env, frames) < kEmptyMidpoints)) {
        return frames;
    }
    std::optional<std::vector<std::size_t>> doubled = beats_for(env, period * 2.0, lags);
    if (!doubled || !(rhythm_midpoint_ratio(env, *doubled) < 1.0) ||
        !(rhythm_beat_likeness(samples, env, *doubled) < kSameSound)) {
        return frames;
    }
    return std::move(*doubled);
}

std::vector<std::size_t> level_beats(const OnsetEnvelopes& envelopes, std::span<const float> samples, double period,
                                     uint32_t sample_rate) {
    const std::span<const double> env = envelopes.full;
    const std::span<const double> low = envelopes.low;
    std::vector<std::size_t> frames = rhythm_beats_place(env, period);
    if (sample_rate == 0) return frames;
    const LagRange lags = lag_range(sample_rate);
    const bool banded = low.size() == env.size() && !low.empty() && low_band_sounds(envelopes.bands, env, frames);
    // The kick on every other beat only (the low band's alternation as for the doubling below): halved, the
    // beats would have the kick on every fourth, and a listener taps a pulse on which the kick or the bass
    // recurs at least every other beat. The beats placed between are then the syncopated chords and the
    // shaker of a bossa, not a level of the pulse.
    const bool kick_every_other = banded && kick_on_every_other_beat(env, low, frames);
    if (kick_every_other) {
        // Neither halving applies.
    } else if (std::optional<Divided> halved = halved_beats(env, frames, period, lags)) {
        frames = std::move(halved->beats);
        period /= halved->divisor;
    } else if (banded && low_band_also_at(low, frames, {0.5}, true)) {
        // The kick or the bass sounds halfway between the beats as at them: the beats fall on every other one.
        if (std::optional<std::vector<std::size_t>> halved_low = beats_for(env, period / 2.0, lags)) {
            frames = std::move(*halved_low);
            period /= 2.0;
        }
    } else if (std::optional<std::vector<std::size_t>> same =
                   same_sound_halved(env, samples, frames, period, sample_rate, lags)) {
        frames = std::move(*same);
        period /= 2.0;
    }
    if (std::optional<std::vector<std::size_t>> shorter = two_thirds_beats(env, frames, period, lags)) {
        return banded ? on_the_low_band(env, low, std::move(*shorter)) : *shorter;
    }
    if (!banded) return accented_line_doubled(env, samples, std::move(frames), period, lags);
    if (std::vector<std::size_t> moved = on_the_low_band(env, low, frames); moved != frames) {
        frames = std::move(moved);
        // Moved halfway, the beats may have between them the onsets they lay on before (the snare on 2 and 4,
        // louder than the bass on 1 and 3 that the low band hears): the halving decision again, where the
        // beats now are.
        if (std::optional<Divided> halved = halved_beats(env, frames, period, lags)) {
            frames = std::move(halved->beats);
            period /= halved->divisor;
        }
    }
    std::optional<std::vector<std::size_t>> shorter_low;
    if (low_band_also_at(low, frames, {1.0 / 3.0, 2.0 / 3.0})) {
        // The kick sounds a third and two thirds of the way between the beats: they fall on every third eighth.
        shorter_low = beats_for(env, period * 2.0 / 3.0, lags);
    }
    if (shorter_low) {
        frames = std::move(*shorter_low);
    } else if (rhythm_midpoint_ratio(env, frames) < kEmptyMidpoints &&
               rhythm_thirds_ratio(env, frames) < kEmptyMidpoints) {
        // Nothing between the beats (halfway, or at the thirds, where a compound metre has its eighths), and
        // the kick on every other beat only, the low band setting them apart more than the whole sound does
        // (two sounds, not one sound with an accent): the beats between are lighter sounds (hats) at the
        // fastest level of the pulse, and the kick's pulse is the one a listener taps. This also takes back
        // a half period chosen above for hats halfway between the kicks.
        // Or every other beat is a lighter part of the sound of the beats between (hats, or hats and the bass,
        // between kicks and snares): the beats are on a subdivision of the one a listener taps.
        if (kick_on_every_other_beat(env, low, frames) ||
            rhythm_every_other_beat_lighter(envelopes.bands, env, frames)) {
            if (std::optional<std::vector<std::size_t>> doubled = beats_for(env, period * 2.0, lags)) {
                frames = std::move(*doubled);
            }
        }
    }
    return on_the_low_band(env, low, std::move(frames));
}

// The mean onset of the accented class of beats (beat number mod `group`) less that of all the others.
double group_accent(std::span<const double> env, std::span<const std::size_t> frames, std::size_t group) {
    const BeatClasses split = beat_classes(env, frames, group);
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i % group != split.accented) rest.push_back(frames[i]);
    }
    return mean_onset_at(env, split.classes[split.accented]) - mean_onset_at(env, rest);
}

}  // namespace

double rhythm_compound_factor(std::span<const std::vector<double>> bands, std::span<const double> env,
                              std::span<const std::size_t> frames) {
    if (frames.size() < 6) return 1.0;
    // Grouped in threes rather than twos, the two beats after each accent a lighter part of it.
    if (!(group_accent(env, frames, 3) > group_accent(env, frames, 2))) return 1.0;
    if (!rhythm_weaker_beats_lighter(bands, env, frames, 3)) return 1.0;
    // Nothing between the beats: they are the fastest level, the eighths of a beat of three.
    if (rhythm_midpoint_ratio(env, frames) < kEmptyMidpoints && rhythm_thirds_ratio(env, frames) < kEmptyMidpoints) {
        return 3.0;
    }
    // Onsets halfway between the two lighter beats stronger than theirs: the accents of the group of three
    // fall at its start and halfway, so it is two beats of three halves each (a bar of 6/8 read in quarters).
    const std::size_t accented = beat_classes(env, frames, 3).accented;
    double between = 0.0;
    double lighter = 0.0;
    for (std::size_t i = accented; i + 2 < frames.size(); i += 3) {
        const double second = static_cast<double>(frames[i + 1]);
        const double third = static_cast<double>(frames[i + 2]);
        between += onset_near(env, (second + third) / 2.0);
        lighter += (onset_near(env, second) + onset_near(env, third)) / 2.0;
    }
    return between > lighter ? 1.5 : 1.0;
}

std::vector<std::size_t> rhythm_beats_track(const OnsetEnvelopes& envelopes, double period, uint32_t sample_rate) {
    return rhythm_beats_track(envelopes, {}, period, sample_rate);
}

std::vector<std::size_t> rhythm_beats_track(const OnsetEnvelopes& envelopes, std::span<const float> samples,
                                            double period, uint32_t sample_rate) {
    std::vector<std::size_t> frames = level_beats(envelopes, samples, period, sample_rate);
    if (sample_rate == 0 || frames.size() < 2) return frames;
    // Last, the 3:1 and 3:2 relatives: beats that group in threes, the two after each accent a lighter part
    // of it, are the eighths of a compound beat, or (with the accent halfway between the two) its quarters.
    const double factor = rhythm_compound_factor(envelopes.bands, envelopes.full, frames);
    if (factor == 1.0) return frames;
    const double spacing = static_cast<double>(frames.back() - frames.front()) / static_cast<double>(frames.size() - 1);
    if (std::optional<std::vector<std::size_t>> compound =
            beats_for(envelopes.full, factor * spacing, lag_range(sample_rate))) {
        return std::move(*compound);
    }
    return frames;
}

double rhythm_tempo(std::span<const std::size_t> frames, uint32_t sample_rate) {
    const std::size_t nb = frames.size();
    if (nb < 2 || sample_rate == 0) return 0.0;
    const double mean_i = static_cast<double>(nb - 1) / 2.0;
    double mean_f = 0.0;
    for (std::size_t f : frames) mean_f += static_cast<double>(f);
    mean_f /= static_cast<double>(nb);
    double num = 0.0;
    double den = 0.0;
    for (std::size_t i = 0; i < nb; ++i) {
        const double di = static_cast<double>(i) - mean_i;
        num += di * (static_cast<double>(frames[i]) - mean_f);
        den += di * di;
    }
    const double slope = num / den;
    const double bpm = std::round(10.0 * 60.0 / (slope * hop_seconds(sample_rate))) / 10.0;
    return std::isfinite(bpm) ? bpm : 0.0;
}

std::vector<Beat> rhythm_beats_build(std::span<const float> samples, uint32_t sample_rate, std::span<const double> env,
                                     std::span<const std::size_t> frames) {
    const std::size_t nb = frames.size();
    const uint64_t n = samples.size();
    std::vector<Beat> beats(nb);
    double loudest = 0.0;
    for (std::size_t i = 0; i < nb; ++i) {
        Beat& beat = beats[i];
        const uint64_t from = beat_position(frames[i]);
        beat.t_us = position_us(from, sample_rate);
        const uint64_t to = std::min(n, i + 1 < nb ? beat_position(frames[i + 1]) : from + kLastBeatSpan);
        if (to > from) {
            double sum = 0.0;
            for (uint64_t s = from; s < to; ++s) {
                const double v = finite_or_zero(samples[s]);
                sum += v * v;
            }
            beat.energy = std::sqrt(sum / static_cast<double>(to - from));
        }
        if (beat.energy > loudest) loudest = beat.energy;
        beat.strength = frames[i] < env.size() ? env[frames[i]] : 0.0;
    }
    if (loudest > 0 && std::isfinite(loudest)) {
        for (Beat& beat : beats) beat.energy /= loudest;
    }

    // The bar phase whose beats hit hardest: later phases win ties, a NaN mean never wins.
    double means[kBeatsPerBar] = {};
    std::size_t counts[kBeatsPerBar] = {};
    for (std::size_t i = 0; i < nb; ++i) {
        means[i % kBeatsPerBar] += 0.5 * beats[i].energy + beats[i].strength;
        ++counts[i % kBeatsPerBar];
    }
    std::size_t phase = 0;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t q = 0; q < kBeatsPerBar; ++q) {
        if (counts[q] == 0) continue;
        const double mean = means[q] / static_cast<double>(counts[q]);
        if (mean >= best) {
            best = mean;
            phase = q;
        }
    }
    for (std::size_t i = 0; i < nb; ++i) beats[i].downbeat = i % kBeatsPerBar == phase;
    return beats;
}

std::vector<std::size_t> rhythm_downbeat_indices(std::span<const Beat> beats) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < beats.size(); ++i) {
        if (beats[i].downbeat) out.push_back(i);
    }
    return out;
}

std::vector<double> rhythm_bar_energies(std::span<const Beat> beats, std::span<const std::size_t> downbeats) {
    std::vector<double> out(downbeats.size(), 0.0);
    for (std::size_t k = 0; k < downbeats.size(); ++k) {
        const std::size_t from = downbeats[k];
        const std::size_t to = k + 1 < downbeats.size() ? downbeats[k + 1] : beats.size();
        if (to <= from) continue;
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i) sum += beats[i].energy;
        out[k] = sum / static_cast<double>(to - from);
    }
    return out;
}

std::vector<double> rhythm_bar_novelty(std::span<const double> e) {
    const std::size_t bars = e.size();
    std::vector<double> out(bars, 0.0);
    for (std::size_t k = 2; k + 2 <= bars; ++k) {
        out[k] = std::fabs((e[k] + e[k + 1]) / 2.0 - (e[k - 2] + e[k - 1]) / 2.0);
    }
    return out;
}

std::vector<std::size_t> rhythm_section_boundaries(std::span<const double> novelty) {
    const std::size_t bars = novelty.size();
    std::vector<std::size_t> out{0};
    if (bars < 3) return out;
    for (std::size_t i = 2; i < bars; ++i) {
        const double next = i + 1 < bars ? novelty[i + 1] : 0.0;
        if (novelty[i] >= novelty[i - 1] && novelty[i] > kBoundaryNovelty && novelty[i] >= next &&
            i - out.back() >= kShortestSectionBars) {
            out.push_back(i);
        }
    }
    return out;
}

std::vector<Section> rhythm_sections_build(std::span<const Beat> beats, std::span<const std::size_t> downbeats,
                                           std::span<const double> bar_energies,
                                           std::span<const std::size_t> boundaries, int64_t duration_us) {
    const std::size_t bars = std::min(downbeats.size(), bar_energies.size());
    std::vector<Section> sections;
    for (std::size_t j = 0; j < boundaries.size(); ++j) {
        const std::size_t from = boundaries[j];
        const std::size_t next = j + 1 < boundaries.size() ? boundaries[j + 1] : bars;
        if (from >= bars || next <= from || downbeats[from] >= beats.size()) continue;
        Section s;
        s.start_us = beats[downbeats[from]].t_us;
        s.end_us = next < bars ? beats[downbeats[next]].t_us : duration_us;
        double sum = 0.0;
        for (std::size_t k = from; k < next; ++k) sum += bar_energies[k];
        s.energy = sum / static_cast<double>(next - from);
        sections.push_back(std::move(s));
    }

    // A tail too short to stand as a section belongs to the one before; that one keeps its own energy.
    if (sections.size() >= 2 && !boundaries.empty() && bars - boundaries.back() < kShortestSectionBars) {
        const int64_t end = sections.back().end_us;
        sections.pop_back();
        sections.back().end_us = end;
    }

    // A section must end after it starts (beat times can coincide at extreme sample rates, and the end of
    // the audio is truncated where beat times are rounded); a degenerate one is left out.
    std::erase_if(sections, [](const Section& s) { return s.end_us <= s.start_us; });

    if (sections.empty()) return sections;
    double lo = sections.front().energy;
    double hi = sections.front().energy;
    for (const Section& s : sections) {
        lo = std::min(lo, s.energy);
        hi = std::max(hi, s.energy);
    }
    for (Section& s : sections) {
        const double t = hi > lo ? (s.energy - lo) / (hi - lo) : 0.5;
        s.label = t > kHighLabel ? "high" : t > kMidLabel ? "mid" : "low";
    }
    return sections;
}

std::optional<int64_t> rhythm_drop(std::span<const Beat> beats, std::span<const std::size_t> downbeats,
                                   std::span<const double> bar_energies) {
    const std::size_t bars = std::min(downbeats.size(), bar_energies.size());
    if (bars < 3) return std::nullopt;
    std::optional<std::size_t> best;
    double best_lift = 0.0;
    for (std::size_t b = 2; b + 2 <= bars; ++b) {
        const double lift = bar_energies[b] - (bar_energies[b - 1] + bar_energies[b - 2]) / 2.0;
        if (lift > kDropLift && (!best || lift > best_lift)) {
            best = b;
            best_lift = lift;
        }
    }
    if (!best || downbeats[*best] >= beats.size()) return std::nullopt;
    return beats[downbeats[*best]].t_us;
}

Rhythm rhythm_analyse(std::span<const float> samples, uint32_t sample_rate) {
    const uint64_t longest = static_cast<uint64_t>(kLongestSeconds) * sample_rate;
    if (samples.size() > longest) samples = samples.first(static_cast<std::size_t>(longest));

    const OnsetEnvelopes envelopes = rhythm_onset_envelopes(samples);
    const std::vector<double>& env = envelopes.full;
    if (env.empty()) return {};
    const std::optional<double> period = rhythm_beat_period(env, sample_rate);
    if (!period) return {};
    const std::vector<std::size_t> frames = rhythm_beats_track(envelopes, samples, *period, sample_rate);
    if (frames.size() < kFewestBeats) return {};

    Rhythm out;
    out.bpm = rhythm_tempo(frames, sample_rate);
    out.beats = rhythm_beats_build(samples, sample_rate, env, frames);
    const int64_t duration_us =
        to_i64(std::trunc(static_cast<double>(samples.size()) / static_cast<double>(sample_rate) * 1'000'000.0));
    const std::vector<std::size_t> downbeats = rhythm_downbeat_indices(out.beats);
    const std::vector<double> energies = rhythm_bar_energies(out.beats, downbeats);
    const std::vector<double> novelty = rhythm_bar_novelty(energies);
    const std::vector<std::size_t> boundaries = rhythm_section_boundaries(novelty);
    out.sections = rhythm_sections_build(out.beats, downbeats, energies, boundaries, duration_us);
    out.drop_us = rhythm_drop(out.beats, downbeats, energies);
    return out;
}

nlohmann::ordered_json to_json(const Beat& beat) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["tUs"] = beat.t_us;
    j["downbeat"] = beat.downbeat;
    j["strength"] = beat.strength;
    j["energy"] = beat.energy;
    return j;
}

nlohmann::ordered_json to_json(const Section& section) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["startUs"] = section.start_us;
    j["endUs"] = section.end_us;
    j["energy"] = section.energy;
    j["label"] = section.label;
    return j;
}

nlohmann::ordered_json to_json(const Rhythm& rhythm) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["bpm"] = rhythm.bpm;
    nlohmann::ordered_json beats = nlohmann::ordered_json::array();
    for (const Beat& b : rhythm.beats) beats.push_back(to_json(b));
    j["beats"] = std::move(beats);
    nlohmann::ordered_json sections = nlohmann::ordered_json::array();
    for (const Section& s : rhythm.sections) sections.push_back(to_json(s));
    j["sections"] = std::move(sections);
    j["dropUs"] = rhythm.drop_us ? nlohmann::ordered_json(*rhythm.drop_us) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace zuv::rhythm
