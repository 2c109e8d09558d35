// Rhythm analysis: tempo, beats, downbeats, energy sections and the drop of a mono signal.
//
// rhythm_analyse is a pure computation: it reads no files, takes no locks and keeps nothing between calls.
// Every input it cannot analyse (too short, silent, no steady pulse) yields the empty Rhythm, which is a
// normal result and not an error. The smaller functions below are the steps of the analysis, exposed so
// that each can be checked on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zuv::rhythm {

struct Beat {
    int64_t t_us = 0;       // time of the beat from the start of the audio
    bool downbeat = false;  // the beat begins a bar
    double strength = 0;    // onset strength at the beat, 0..1
    double energy = 0;      // loudness from this beat to the next, relative to the loudest beat, 0..1
};

struct Section {
    int64_t start_us = 0;  // the downbeat of its first bar
    int64_t end_us = 0;    // the next section's start, or the end of the analysed audio
    double energy = 0;     // mean bar energy, 0..1
    std::string label;     // "low", "mid" or "high"
};

struct Rhythm {
    double bpm = 0;  // 0 for the empty result
    std::vector<Beat> beats;
    std::vector<Section> sections;
    std::optional<int64_t> drop_us;

    bool empty() const { return bpm == 0 && beats.empty() && sections.empty() && !drop_us; }
};

// JSON objects with the keys in their fixed order: {bpm, beats, sections, dropUs}, {tUs, downbeat, strength,
// energy}, {startUs, endUs, energy, label}; dropUs is null when there is no drop.
nlohmann::ordered_json to_json(const Beat& beat);
nlohmann::ordered_json to_json(const Section& section);
nlohmann::ordered_json to_json(const Rhythm& rhythm);

inline constexpr uint32_t kSampleRate = 22050;     // what the decoder is asked for
inline constexpr uint32_t kLongestSeconds = 720;   // audio beyond this is not analysed
inline constexpr std::size_t kFrameLength = 1024;  // also the FFT size
inline constexpr std::size_t kHop = 512;
inline constexpr std::size_t kFewestSamples = 2048;  // below this there is no envelope
inline constexpr std::size_t kBins = 512;            // bins 0..511; the bin at half the rate is unused
inline constexpr std::size_t kMeanRadius = 11;       // local mean over 11 frames each side
inline constexpr double kShortestPeriodS = 0.3;
inline constexpr double kLongestPeriodS = 1.0;
inline constexpr double kPriorCentreBpm = 120.0;
inline constexpr double kCurvatureEpsilon = 1e-12;
inline constexpr double kShortestUsablePeriod = 2.0;  // frames
inline constexpr double kTightness = 100.0;
inline constexpr double kWeakEdge = 0.02;
inline constexpr std::size_t kFewestBeats = 8;
inline constexpr std::size_t kLastBeatSpan = 11025;  // samples
inline constexpr std::size_t kBeatsPerBar = 4;
inline constexpr double kBoundaryNovelty = 0.18;
inline constexpr std::size_t kShortestSectionBars = 4;
inline constexpr double kHighLabel = 0.66;
inline constexpr double kMidLabel = 0.33;
inline constexpr double kDropLift = 0.2;
// Onsets halfway between the placed beats at least this strong, relative to those at the beats, mean that
// the beats fall on every other pulse: the period is halved.
inline constexpr double kHalfPeriodEvidence = 0.6;
inline constexpr double kSubdividedHalfEvidence = 0.25;  // midpoint ratio from which a subdivided half is taken
inline constexpr double kSubdivisionEvidence = 0.025;    // subdivision contrast of the half-period beats
// Onsets a third and two thirds of the way between the beats at least this strong, relative to those at the
// beats, mean that the beats fall in turn on every pulse of the bar (a compound metre's beats are stronger
// than its thirds): 2P/3 is tried.
inline constexpr double kThirdsEvidence = 0.7;
inline constexpr std::size_t kOnsetReach = 1;  // frames either side of a beat or midpoint searched for its onset
// The low band of the same spectra, bins 1..9 (21-194 Hz at 22,050 Hz): the kick and the bass, which a
// listener taps, and not the hats. It only weighs the choice of the period and of the beats' phase.
inline constexpr std::size_t kLowBandFirstBin = 1;
inline constexpr std::size_t kLowBandEndBin = 10;
// Low-band onsets halfway (typically: medians; or a third and two thirds of the way, on average) between the
// placed beats at least this strong, relative to those at the beats, mean that the kick or bass plays there
// too: the period is halved (or 2P/3 is taken). Low-band onsets on every other beat at most this strong,
// relative to those on the beats between, mean that the beats alternate between the kick and a lighter
// sound: the period is not halved, and with nothing halfway or at the thirds between the beats it is doubled.
inline constexpr double kLowBandEvidence = 0.5;
// Onsets halfway between the beats below this, relative to those at the beats: nothing sounds between them.
inline constexpr double kEmptyMidpoints = 0.05;
// The spectrum in about octaves for the comparison of what sounds on the beats: bins 1..9 (the low band),
// 10..18, 19..37, 38..74, 75..149, 150..299, 300..511 (21-194 Hz, then up to 11 kHz an octave each).
inline constexpr std::size_t kOctaveBands = 7;
inline constexpr std::size_t kOctaveBandEdges[kOctaveBands + 1] = {
    kLowBandFirstBin, kLowBandEndBin, 19, 38, 75, 150, 300, 512};
// A band takes part in that comparison when its mean onset per bin at the stronger beats is at least this
// fraction of the loudest band's: a band that barely sounds there says nothing of the sound.
inline constexpr double kSoundingBand = 0.25;
// The weaker beats are a part of the sound, not the same sound quieter, when their ratio to the stronger
// ones in their weakest band is below this fraction of that in their strongest.
inline constexpr double kUnevenBands = 1.0 / 3.0;

// The strokes halfway between the beats are the same sound as those on the beats when the spectral rises of the
// two (rhythm_midpoint_likeness) have at least this cosine: the same spectrum at another level, not another sound.
inline constexpr double kSameSound = 0.9;

// Lag range of the tempo search, in frames, for a sample rate.
struct LagRange {
    std::size_t min_lag = 0;
    std::size_t max_lag = 0;
};
LagRange lag_range(uint32_t sample_rate);

// floor(len/4) little-endian IEEE 754 single-precision samples; a trailing partial group is ignored.
std::vector<float> rhythm_samples_from_bytes(std::span<const uint8_t> bytes);

// Spectral-flux onset envelope, one value per frame, normalised to 0..1. Empty below 2,048 samples.
// Samples that are not finite count as 0.
std::vector<double> rhythm_onset_envelope(std::span<const float> samples);

// The envelope above (`full`), the same flux summed over the low band only (`low`, normalised on its own),
// and over each of the kOctaveBands bands (`bands`, each normalised on its own; the first is `low`), from one
// pass over the spectra; all empty below 2,048 samples.
struct OnsetEnvelopes {
    std::vector<double> full;
    std::vector<double> low;
    std::vector<std::vector<double>> bands;
};
OnsetEnvelopes rhythm_onset_envelopes(std::span<const float> samples);

// The tempo prior exp(−½·log2(bpm/120)²) of a beat period in frames: a listener's preferred pulse lies near
// 120 BPM, one octave either way. 0 for a period that is not positive or a sample rate of 0.
double rhythm_tempo_prior(double period, uint32_t sample_rate);

// acf[L] for L = 0..max_lag + 1: 0 below min_lag, else the mean of env[j]·env[j+L].
std::vector<double> rhythm_autocorrelation(std::span<const double> env, std::size_t min_lag, std::size_t max_lag);

// The refined beat period P in frames, or none when the envelope shows no usable pulse.
std::optional<double> rhythm_beat_period(std::span<const double> env, uint32_t sample_rate);

// Beat frames placed by dynamic programming for the period P, in increasing order, weak edge beats trimmed.
std::vector<std::size_t> rhythm_beats_place(std::span<const double> env, double period);

// Mean onset strength halfway between consecutive beats over the mean strength at the beats (each the
// largest envelope value within a frame of its position); 0 with fewer than 2 beats or no onset at the beats.
double rhythm_midpoint_ratio(std::span<const double> env, std::span<const std::size_t> frames);

// How much stronger the onsets halfway between consecutive beats are than those a quarter and three quarters
// of the way, over the mean strength at the beats; 0 with fewer than 2 beats or no onset at the beats.
double rhythm_subdivision_contrast(std::span<const double> env, std::span<const std::size_t> frames);

// How alike the sound halfway between consecutive beats is to the sound on the beats: the mean, over the pairs
// of a beat and the midpoint after it, of the cosine between the spectral rises (each bin's rise of ln(1 + 10·m)
// from the frame before, bins 1..511, every octave of bins weighing alike) at the strongest frame within a frame
// of each. Near 1 for the same sound at
// another level; 0 with fewer than 2 beats or no rise. `env` is the envelope of `samples`.
double rhythm_midpoint_likeness(std::span<const float> samples, std::span<const double> env,
                                std::span<const std::size_t> frames);

// How alike the sound of each beat is to the sound of the next: the mean, over consecutive beats, of the same
// cosine of spectral rises as rhythm_midpoint_likeness. Near 1 for one sound repeated (a click, accented or
// not), low for a line of different notes; 0 with fewer than 2 beats or no rise.
double rhythm_beat_likeness(std::span<const float> samples, std::span<const double> env,
                            std::span<const std::size_t> frames);

// Mean onset strength a third and two thirds of the way between consecutive beats over the mean strength at
// the beats; 0 with fewer than 2 beats or no onset at the beats.
double rhythm_thirds_ratio(std::span<const double> env, std::span<const std::size_t> frames);

// Whether the strong-weak alternation of the onsets at the beats is at least that of the onsets halfway
// between them (the accents of the bar lie on the beats, not between them); false with fewer than 3 beats.
bool rhythm_accents_on_beats(std::span<const double> env, std::span<const std::size_t> frames);

// How much weaker the low-band onsets on every other beat are than on the beats between. The beats fall in
// four classes (beat number mod 4); the mean of the stronger class of one parity (4k+1 and 4k+3, or 4k and
// 4k+2) over the mean of the weaker class of the other, for the parity that makes it smallest. Small when
// every other beat carries a low-band onset and the beats between none; an accent once a bar leaves it near
// 1, as does a low band that sounds on every beat. 1 with fewer than 4 beats or no onset.
double rhythm_low_band_alternation(std::span<const double> low, std::span<const std::size_t> frames);

// Whether every other beat sounds as a lighter part of the beats between, from the band envelopes (each as
// long as `env`): with the beats in two parities, the stronger one by the full envelope, the ratio of each
// sounding band's mean onset on the weaker parity to that on the stronger is at most 1/kLowBandEvidence in
// every band (the weaker beats bring no sound of their own; a hat on every beat gives about 1 in its band),
// below kLowBandEvidence for the median band (they lack most of it) and its smallest below kUnevenBands times its
// largest (unevenly: a part of the sound, not the same sound quieter, as a metronome's unaccented clicks are). False
// with fewer than 4 beats or 2 sounding bands.
bool rhythm_every_other_beat_lighter(std::span<const std::vector<double>> bands, std::span<const double> env,
                                     std::span<const std::size_t> frames);

// The same for beats that group by `group` (2 or 3): the strongest of the `group` classes of beats (beat number
// mod group) against all the others.
bool rhythm_weaker_beats_lighter(std::span<const std::vector<double>> bands, std::span<const double> env,
                                 std::span<const std::size_t> frames, std::size_t group);

// How many of the given beats make one beat of a compound metre: 3 when they group in threes (the strongest
// class of beat number mod 3 stands out more than either parity), the two after each accent are a lighter
// part of it (rhythm_weaker_beats_lighter with groups of three) and nothing sounds between the beats (they are
// the eighths); 1.5 when, so grouped, the onsets halfway between the two lighter beats are stronger than
// theirs (the bar of three beats is two beats of three eighths); otherwise 1.
double rhythm_compound_factor(std::span<const std::vector<double>> bands, std::span<const double> env,
                              std::span<const std::size_t> frames);

// Beats for the period P, or for P/2 when the beats placed for P fall on every other pulse and P/2 is still
// a beat period the tempo search considers: the onsets at their midpoints are nearly as strong as at the
// beats, or, from a quarter of that strength, the beats placed for P/2 are subdivided in turn, or the onsets
// at the quarters of P are stronger than at its midpoints while the beats for P/2 are subdivided and carry
// the accents; for P/3 instead when, in those last two cases, the onsets at the thirds of P are stronger than
// at its midpoints and at its quarters (a bar of three). Then, for the period so chosen, 2P/3 when the thirds between
// its beats are nearly as strong as the beats and the beats for 2P/3 are subdivided and carry the accents. Otherwise,
// or when a new period gives too few beats, the beats placed for P.
std::vector<std::size_t> rhythm_beats_track(std::span<const double> env, double period, uint32_t sample_rate);

// The same with the low-band envelope (as long as `env`; otherwise it is not used) as further evidence: no
// P/2 at all while the low band sounds on every other beat only, setting them apart more than the full
// envelope does (halved, the kick would fall on every fourth beat); otherwise P/2 also when the low band's
// median onset halfway between the beats is about that at them (within a factor of 1/kLowBandEvidence
// either way), 2P/3 when its mean at their thirds is, and, unless 2P/3 was taken, 2P when nothing sounds
// halfway or at the thirds between the beats and the low band sounds on every other beat only. Last, the
// beats move halfway towards the next when the low band is stronger there than at the beats.
std::vector<std::size_t> rhythm_beats_track(std::span<const double> env, std::span<const double> low, double period,
                                            uint32_t sample_rate);

// The same with the band envelopes as well: the low band takes part only when its mean onset per bin at the
// beats placed for P is at least kSoundingBand of the loudest band's, and 2P also when, with nothing halfway
// or at the thirds between the beats, every other beat is a lighter part of the sound of the beats between
// (the beats fall on a subdivision, the hats or the bass between the kicks and snares). Last, the beats so chosen
// are taken rhythm_compound_factor times as far apart when that is not 1 and gives at least 8 beats in the
// tempo search's range.
std::vector<std::size_t> rhythm_beats_track(const OnsetEnvelopes& envelopes, double period, uint32_t sample_rate);

// The same with the samples the envelopes were computed from as well: P/2 also when the strokes halfway between
// the beats are the same sound as those on them (rhythm_midpoint_likeness at least kSameSound), at least
// kSubdividedHalfEvidence as strong, and the tempo prior favours P/2 over P. Where the low band does not sound,
// 2P when nothing sounds between the beats for P, the strokes between the beats for 2P are weaker than theirs
// and the strokes on them are not one sound repeated (rhythm_beat_likeness below kSameSound): the accents of
// a line of notes.
std::vector<std::size_t> rhythm_beats_track(const OnsetEnvelopes& envelopes, std::span<const float> samples,
                                            double period, uint32_t sample_rate);

// Tempo from the least-squares slope of the beat frames, rounded to 0.1 BPM (at least 2 frames).
double rhythm_tempo(std::span<const std::size_t> frames, uint32_t sample_rate);

// Beats with times, strengths, energies and downbeat flags (the best of the four bar phases).
std::vector<Beat> rhythm_beats_build(std::span<const float> samples, uint32_t sample_rate, std::span<const double> env,
                                     std::span<const std::size_t> frames);

// Positions in the beat list of the downbeats; bar k starts at beat D[k].
std::vector<std::size_t> rhythm_downbeat_indices(std::span<const Beat> beats);

// Mean beat energy of each bar; the last bar runs to the last beat.
std::vector<double> rhythm_bar_energies(std::span<const Beat> beats, std::span<const std::size_t> downbeats);

// Change of energy between the two bars before k and the bar k with the one after; 0 at the edges.
std::vector<double> rhythm_bar_novelty(std::span<const double> bar_energies);

// Section boundaries as bar indices, starting with 0: novelty peaks above the threshold, 4 bars apart.
std::vector<std::size_t> rhythm_section_boundaries(std::span<const double> novelty);

// Sections from the boundaries: a short last section is merged into the one before, every section ends after
// it starts, and the labels follow the energies relative to the quietest and loudest section.
std::vector<Section> rhythm_sections_build(std::span<const Beat> beats, std::span<const std::size_t> downbeats,
                                           std::span<const double> bar_energies,
                                           std::span<const std::size_t> boundaries, int64_t duration_us);

// The downbeat time of the bar whose energy rises most above the two bars before it, when it rises enough.
std::optional<int64_t> rhythm_drop(std::span<const Beat> beats, std::span<const std::size_t> downbeats,
                                   std::span<const double> bar_energies);

// The whole analysis. Only the first 720 s of the samples are analysed.
Rhythm rhythm_analyse(std::span<const float> samples, uint32_t sample_rate);

}  // namespace zuv::rhythm
