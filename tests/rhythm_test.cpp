// Rhythm analysis on audio rendered by FFmpeg (click tracks and drum-like loops at known tempos), the
// individual steps on small hand-made inputs, and the store behind rhythm_get.

#include "rhythm/rhythm.hpp"
#include "index/schema.hpp"
#include "rhythm/commands.hpp"
#include "rhythm/store.hpp"
#include "state/state.hpp"
#include "support/command_host.hpp"
#include "support/index_project.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::rhythm;

namespace {

constexpr uint32_t kRate = 22050;

// Renders a lavfi graph with FFmpeg and decodes it the way the pipeline does: mono f32le at 22,050 Hz. The
// clips are cached per graph so that the table tests render each one once.
std::vector<float> render_graph(const std::string& graph, double seconds) {
    static std::map<std::string, std::vector<float>> cache;
    if (auto it = cache.find(graph); it != cache.end()) return it->second;

    const fs::path dir = fs::temp_directory_path() / ("zuv-rhythm-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path out = dir / ("clip" + std::to_string(cache.size()) + ".f32");
    const std::string cmd = "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i \"" + graph +
                            "\" -vn -ac 1 -ar 22050 -f f32le '" + out.string() + "'";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    fs::remove_all(dir);
    std::vector<float> samples = rhythm_samples_from_bytes(bytes);
    EXPECT_GT(samples.size(), static_cast<std::size_t>(seconds * kRate * 0.99)) << cmd;
    cache.emplace(graph, samples);
    return samples;
}

// An aevalsrc expression rendered at 44.1 kHz for the given length.
std::string source(const std::string& expr, double seconds) {
    return "aevalsrc=" + expr + ":s=44100:d=" + std::to_string(seconds);
}

std::vector<float> render(const std::string& expr, double seconds) {
    return render_graph(source(expr, seconds), seconds);
}

std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Expression pieces. u is the time since the last beat, k the beat number; beat 0 of every 4 is accented.
std::string beat_phase(double bpm) { return "mod(t\\," + num(60.0 / bpm) + ")"; }
std::string beat_number(double bpm) { return "floor(t*" + num(bpm / 60.0) + ")"; }
std::string accent(double bpm, double others) {
    return "if(eq(mod(" + beat_number(bpm) + "\\,4)\\,0)\\,1\\," + num(others) + ")";
}

// A click track: a short 1.5 kHz ping on every beat; the first beat of each bar louder.
std::string click_track(double bpm, const std::string& gain = "1") {
    return gain + "*0.8*" + accent(bpm, 0.35) + "*sin(2*PI*1500*t)*exp(-" + beat_phase(bpm) + "*90)";
}

// A metronome whose unaccented clicks are far quieter: every `bar` beats one click at full level, the others
// at 0.15.
std::string quiet_clicks(double bpm, int bar) {
    return "0.8*if(eq(mod(" + beat_number(bpm) + "\\," + std::to_string(bar) +
           ")\\,0)\\,1\\,0.15)*sin(2*PI*1500*t)*exp(-" + beat_phase(bpm) + "*90)";
}

// A drum-like loop: a kick on every beat (a falling low tone with a noisy attack, heavier on the first of the
// bar) and a quiet noise hat on the off-beats.
std::string drum_loop(double bpm) {
    const std::string u = beat_phase(bpm);
    const std::string off = "mod(t+" + num(30.0 / bpm) + "\\," + num(60.0 / bpm) + ")";
    const std::string kick = "0.7*" + accent(bpm, 0.5) + "*(sin(2*PI*(50+120*exp(-" + u + "*40))*" + u + ")*exp(-" + u +
                             "*9)+0.4*(2*random(0)-1)*exp(-" + u + "*150))";
    const std::string hat = "0.05*(2*random(1)-1)*exp(-" + off + "*120)";
    return kick + "+" + hat;
}

// Distance from t to the nearest multiple of the period.
double off_grid(double t, double period) {
    const double r = std::fmod(t, period);
    return std::min(r, period - r);
}

std::string dump(const Rhythm& r) { return to_json(r).dump(); }

std::vector<float> clicks_in_memory(double bpm, double seconds, uint32_t rate) {
    std::vector<float> s(static_cast<std::size_t>(seconds * rate), 0.0f);
    const double period = 60.0 / bpm;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double u = std::fmod(t, period);
        const bool first = static_cast<long>(std::floor(t / period)) % 4 == 0;
        s[i] = static_cast<float>((first ? 0.8 : 0.3) * std::sin(2 * M_PI * 1500 * t) * std::exp(-u * 90));
    }
    return s;
}

// A backbeat: a kick on beats 1 and 3, a snare (noise with a low tone) on 2 and 4, a quiet hat on the
// off-beats. The bar has no accent of its own, so its downbeat phase is not checked.
std::string backbeat(double bpm) {
    const std::string u = beat_phase(bpm);
    const std::string odd = "mod(" + beat_number(bpm) + "\\,2)";
    const std::string off = "mod(t+" + num(30.0 / bpm) + "\\," + num(60.0 / bpm) + ")";
    const std::string kick = "0.7*(1-" + odd + ")*(sin(2*PI*(50+120*exp(-" + u + "*40))*" + u + ")*exp(-" + u +
                             "*9)+0.4*(2*random(0)-1)*exp(-" + u + "*150))";
    const std::string snare =
        "0.3*" + odd + "*((2*random(1)-1)*exp(-" + u + "*25)+0.5*sin(2*PI*190*t)*exp(-" + u + "*20))";
    const std::string hat = "0.06*(2*random(2)-1)*exp(-" + off + "*120)";
    return kick + "+" + snare + "+" + hat;
}

// A noise snare on every other beat from the second on.
std::string second_beat_snare(double bpm) {
    const std::string p = num(60.0 / bpm);
    return "0.3*(2*random(0)-1)*exp(-mod(t-" + p + "\\," + num(120.0 / bpm) + ")*25)*gte(t\\," + p + ")";
}

// A kit: a kick on every beat (a falling low tone with a short noise attack), a snare on 2 and 4 and a
// quiet hat on the off-beats. Without its attack the kick hardly shows in the onset envelope, which then
// holds mostly the snare and the hats; the autocorrelation picks the period of the snares (half the tempo)
// or a period of three eighths (2:3), and the structure of the onsets between the beats takes it back. Its
// bar has no accent of its own, so its downbeat phase is not checked.
std::string kit(double bpm, bool attack = true, double hat_level = 0.1) {
    const std::string u = beat_phase(bpm);
    const std::string p = num(60.0 / bpm);
    const std::string off = "mod(t+" + num(30.0 / bpm) + "\\," + p + ")";
    std::string kick = "0.8*sin(2*PI*(50+100*exp(-" + u + "*40))*" + u + ")*exp(-" + u + "*9)";
    if (attack) kick += "+0.3*(2*random(2)-1)*exp(-" + u + "*150)";
    const std::string hat = num(hat_level) + "*(2*random(1)-1)*exp(-" + off + "*120)";
    return kick + "+" + second_beat_snare(bpm) + "+" + hat;
}

// A compound metre: the beat (bpm) is three eighths, a kick on the first beat of each two, a snare on the
// second and a hat on every eighth. Its thirds are strong, but weaker than its beats, so the long beat stays.
std::string compound(double bpm) {
    const std::string bar = "mod(t\\," + num(120.0 / bpm) + ")";
    const std::string eighth = "mod(t\\," + num(20.0 / bpm) + ")";
    const std::string kick = "0.8*sin(2*PI*(50+100*exp(-" + bar + "*40))*" + bar + ")*exp(-" + bar + "*9)" +
                             "+0.3*(2*random(2)-1)*exp(-" + bar + "*150)";
    const std::string hat = "0.1*(2*random(1)-1)*exp(-" + eighth + "*120)";
    return kick + "+" + second_beat_snare(bpm) + "+" + hat;
}

// House music: a kick on every beat (a pure falling tone, no attack), a clap on 2 and 4, an open hat and a bass
// on the off-beats, the bass an octave apart in turn and louder in the low band than the kick. A listener taps
// the kick; beats on the off-beat would cut a house track "to the beat" between the kicks.
std::string house(double bpm) {
    const std::string u = beat_phase(bpm);
    const std::string p = num(60.0 / bpm);
    const std::string off = "mod(t+" + num(30.0 / bpm) + "\\," + p + ")";
    const std::string odd = "mod(" + beat_number(bpm) + "\\,2)";
    const std::string kick = "0.8*sin(2*PI*(50+100*exp(-" + u + "*40))*" + u + ")*exp(-" + u + "*9)";
    const std::string clap = "0.25*" + odd + "*(2*random(0)-1)*exp(-" + u + "*30)";
    const std::string hat = "0.15*(2*random(1)-1)*exp(-" + off + "*15)";
    const std::string bass = "0.5*sin(2*PI*55*(1+" + odd + ")*t)*exp(-" + off + "*10)*gte(t\\," + num(30.0 / bpm) + ")";
    return kick + "+" + clap + "+" + hat + "+" + bass;
}

// A rock groove: a kick on 1 and 3, a snare on 2 and 4, a quiet bass and a hat on every eighth, the hat a
// noise high-passed at 6 kHz as a real one is. Its weak eighths carry only the hat and the bass, a part of
// what sounds on the beats; read at twice its tempo from 80 to 100 BPM before the bands weighed the octave.
std::string groove(double bpm, double seconds) {
    const std::string u = beat_phase(bpm);
    const std::string eighth = "mod(t\\," + num(30.0 / bpm) + ")";
    const std::string odd = "mod(" + beat_number(bpm) + "\\,2)";
    const std::string kick = "0.7*(1-" + odd + ")*(sin(2*PI*(50+120*exp(-" + u + "*40))*" + u + ")*exp(-" + u +
                             "*9)+0.4*(2*random(0)-1)*exp(-" + u + "*150))";
    const std::string snare =
        "0.3*" + odd + "*((2*random(1)-1)*exp(-" + u + "*25)+0.5*sin(2*PI*190*t)*exp(-" + u + "*20))";
    const std::string bass = "0.05*sin(2*PI*55*t)*exp(-" + eighth + "*12)";
    const std::string hat = "0.6*(2*random(2)-1)*exp(-" + eighth + "*60)";
    return source(kick + "+" + snare + "+" + bass, seconds) + "[a];" + source(hat, seconds) +
           ",highpass=f=6000:p=2,highpass=f=6000:p=2[h];[a][h]amix=inputs=2:normalize=0";
}

// Pop with only a backbeat: a snare on 2 and 4, a bass on 1 and 3, a soft chord on every beat. The low band
// hears the bass, which moved the beats onto 1 and 3 with the snares between them: read at half its tempo
// until the halving decision was made again after that move.
std::string pop_backbeat(double bpm) {
    const std::string u = beat_phase(bpm);
    const std::string odd = "mod(" + beat_number(bpm) + "\\,2)";
    const std::string snare =
        "0.35*" + odd + "*((2*random(1)-1)*exp(-" + u + "*25)+0.5*sin(2*PI*190*t)*exp(-" + u + "*20))";
    const std::string bass = "0.5*(1-" + odd + ")*sin(2*PI*55*t)*exp(-" + u + "*4)";
    const std::string chord =
        "0.12*(sin(2*PI*262*t)+sin(2*PI*330*t)+sin(2*PI*392*t))*exp(-" + u + "*6)*(1-exp(-" + u + "*200))";
    return snare + "+" + bass + "+" + chord;
}

// A half-time groove: a kick on 1 and on the second half of 4, a snare on 3, a quiet hat on every beat and
// nothing else on the off-beats. The low band's mean halfway between the beats (one kick a bar, loud) once
// passed for a pulse there and the groove was read at twice its tempo.
std::string half_time(double bpm) {
    const std::string p = num(60.0 / bpm);
    const std::string bar = num(240.0 / bpm);
    const auto at = [&](double beat) { return "mod(t-" + num(beat * 60.0 / bpm) + "\\," + bar + ")"; };
    const auto kick = [&](double beat, double gain) {
        const std::string u = at(beat);
        return num(gain) + "*gte(t\\," + num(beat * 60.0 / bpm) + ")*(sin(2*PI*(50+100*exp(-" + u + "*40))*" + u +
               ")*exp(-" + u + "*9)+0.35*(2*random(0)-1)*exp(-" + u + "*150))";
    };
    const std::string s = at(2);
    const std::string snare = "0.35*gte(t\\," + num(120.0 / bpm) + ")*((2*random(1)-1)*exp(-" + s +
                              "*25)+0.5*sin(2*PI*190*t)*exp(-" + s + "*20))";
    const std::string hat = "0.1*(2*random(2)-1)*exp(-mod(t\\," + p + ")*120)";
    return kick(0, 0.8) + "+" + kick(3.5, 0.5) + "+" + snare + "+" + hat;
}

// A metronome accenting the first of every four clicks, the others at 0.6 of it.
std::string accented_clicks(double bpm) {
    return "0.8*" + accent(bpm, 0.6) + "*sin(2*PI*1500*t)*exp(-" + beat_phase(bpm) + "*90)";
}

// ---- whole analysis on rendered audio -------------------------------------------------------------------

enum class Pattern {
    Clicks,
    QuietClicks,
    TwoFourClicks,
    AccentedClicks,
    Loop,
    Backbeat,
    Kit,
    ToneKit,
    LoudHatKit,
    Compound,
    House,
    Groove,
    PopBackbeat,
    HalfTime
};

struct TempoCase {
    const char* name;
    double bpm;  // the beats per minute of the clip, which the analysis must report
    Pattern pattern;
};

class RhythmTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P(RhythmTempo, FindsTempoBeatsAndDownbeats) {
    const TempoCase c = GetParam();
    const double seconds = 30;
    const std::string expr = c.pattern == Pattern::Clicks           ? click_track(c.bpm)
                             : c.pattern == Pattern::QuietClicks    ? quiet_clicks(c.bpm, 4)
                             : c.pattern == Pattern::TwoFourClicks  ? quiet_clicks(c.bpm, 2)
                             : c.pattern == Pattern::Loop           ? drum_loop(c.bpm)
                             : c.pattern == Pattern::Backbeat       ? backbeat(c.bpm)
                             : c.pattern == Pattern::Kit            ? kit(c.bpm)
                             : c.pattern == Pattern::ToneKit        ? kit(c.bpm, false)
                             : c.pattern == Pattern::LoudHatKit     ? kit(c.bpm, false, 0.2)
                             : c.pattern == Pattern::AccentedClicks ? accented_clicks(c.bpm)
                             : c.pattern == Pattern::House          ? house(c.bpm)
                             : c.pattern == Pattern::HalfTime       ? half_time(c.bpm)
                                                                    : compound(c.bpm);
    const std::vector<float> samples = c.pattern == Pattern::Groove ? render_graph(groove(c.bpm, seconds), seconds)
                                       : c.pattern == Pattern::PopBackbeat ? render(pop_backbeat(c.bpm), seconds)
                                                                           : render(expr, seconds);
    const Rhythm r = rhythm_analyse(samples, kRate);
    std::printf("[ measured ] %-11s %5.1f BPM in the clip -> %5.1f BPM, %zu beats\n", c.name, c.bpm, r.bpm,
                r.beats.size());

    // Well inside 2 %: the tempo comes from the slope over every beat of the clip.
    EXPECT_NEAR(r.bpm, c.bpm, 0.25);

    const double period = 60.0 / c.bpm;
    // About one beat per beat of the clip, each on a click (within a hop and a half either side).
    EXPECT_GE(r.beats.size(), static_cast<std::size_t>(seconds / period) - 3);
    EXPECT_LE(r.beats.size(), static_cast<std::size_t>(seconds / period) + 1);
    int64_t prev = -1;
    for (const Beat& b : r.beats) {
        if (prev >= 0) {
            EXPECT_NEAR((b.t_us - prev) / 1e6, period, 0.035);
        }
        prev = b.t_us;
        EXPECT_LT(off_grid(b.t_us / 1e6, period), 0.035) << "beat at " << b.t_us;
        EXPECT_GE(b.strength, 0.0);
        EXPECT_LE(b.strength, 1.0);
        EXPECT_GE(b.energy, 0.0);
        EXPECT_LE(b.energy, 1.0);
    }

    // Downbeats fall on the accented clicks, every fourth beat.
    std::vector<std::size_t> down = rhythm_downbeat_indices(r.beats);
    ASSERT_GE(down.size(), 2u);
    for (std::size_t k = 0; k < down.size(); ++k) {
        if (c.pattern == Pattern::Clicks || c.pattern == Pattern::QuietClicks || c.pattern == Pattern::Loop ||
            c.pattern == Pattern::AccentedClicks) {
            EXPECT_LT(off_grid(r.beats[down[k]].t_us / 1e6, 4 * period), 0.035)
                << "downbeat at " << r.beats[down[k]].t_us;
        }
        if (k > 0) {
            EXPECT_EQ(down[k] - down[k - 1], 4u);
        }
    }

    // A steady piece is one section from the first downbeat to the end, and has no drop. (A metronome whose
    // bar is one loud click among quiet ones has bar energies that follow where the trimmed edges cut it.)
    if (c.pattern == Pattern::QuietClicks) return;
    ASSERT_EQ(r.sections.size(), 1u);
    EXPECT_EQ(r.sections[0].start_us, r.beats[down[0]].t_us);
    EXPECT_EQ(r.sections[0].end_us, static_cast<int64_t>(samples.size() * 1'000'000ULL / kRate));
    EXPECT_EQ(r.sections[0].label, "mid");
    EXPECT_FALSE(r.drop_us.has_value());
}

std::string case_name(const ::testing::TestParamInfo<TempoCase>& i) { return i.param.name; }

// Metronome clicks across the usual tempos. At 140, 168, 180 and up to 200 BPM the autocorrelation with its
// prior prefers the double period (at 140 BPM the period of 18.45 frames falls between two whole lags, which
// split its peak, while the double period lands almost on lag 37); the clicks halfway between the beats then
// halve it back.
INSTANTIATE_TEST_SUITE_P(
    Clicks, RhythmTempo,
    ::testing::Values(TempoCase{"click60", 60, Pattern::Clicks}, TempoCase{"click70", 70, Pattern::Clicks},
                      TempoCase{"click80", 80, Pattern::Clicks}, TempoCase{"click90", 90, Pattern::Clicks},
                      TempoCase{"click100", 100, Pattern::Clicks}, TempoCase{"click110", 110, Pattern::Clicks},
                      TempoCase{"click120", 120, Pattern::Clicks}, TempoCase{"click128", 128, Pattern::Clicks},
                      TempoCase{"click140", 140, Pattern::Clicks}, TempoCase{"click150", 150, Pattern::Clicks},
                      TempoCase{"click160", 160, Pattern::Clicks}, TempoCase{"click168", 168, Pattern::Clicks},
                      TempoCase{"click180", 180, Pattern::Clicks}, TempoCase{"click185", 185, Pattern::Clicks},
                      TempoCase{"click190", 190, Pattern::Clicks}, TempoCase{"click200", 200, Pattern::Clicks}),
    case_name);

// Drum patterns: the slow ones keep the tempo of their kicks although a hat sounds between them; the fast
// ones were reported at half their tempo.
INSTANTIATE_TEST_SUITE_P(
    Patterns, RhythmTempo,
    ::testing::Values(TempoCase{"loop60", 60, Pattern::Loop}, TempoCase{"loop90", 90, Pattern::Loop},
                      TempoCase{"loop100", 100, Pattern::Loop}, TempoCase{"loop128", 128, Pattern::Loop},
                      TempoCase{"loop140", 140, Pattern::Loop}, TempoCase{"loop168", 168, Pattern::Loop},
                      TempoCase{"loop190", 190, Pattern::Loop}, TempoCase{"backbeat100", 100, Pattern::Backbeat},
                      TempoCase{"backbeat120", 120, Pattern::Backbeat},
                      TempoCase{"backbeat140", 140, Pattern::Backbeat},
                      TempoCase{"backbeat180", 180, Pattern::Backbeat},
                      TempoCase{"backbeat200", 200, Pattern::Backbeat}, TempoCase{"kit70", 70, Pattern::Kit},
                      TempoCase{"kit110", 110, Pattern::Kit}, TempoCase{"kit150", 150, Pattern::Kit},
                      TempoCase{"kit180", 180, Pattern::Kit}, TempoCase{"compound80", 80, Pattern::Compound}),
    case_name);

// Read at twice their tempo before the low band weighed the octave: a kit with an attack at 75 BPM (the
// beats on every eighth, kick and hat in turn). Near misses that keep their beat: a compound metre at 120
// and 140 (nothing halfway between its beats, but its eighths at their thirds) and a metronome that accents
// every other click, far louder than the one between (the low band sets its beats apart no more than the
// whole sound does); at 165 BPM that metronome was read at half until the quiet clicks halfway, the same sound
// as the beats, halved the period where the prior favours the half.
INSTANTIATE_TEST_SUITE_P(LowBand, RhythmTempo,
                         ::testing::Values(TempoCase{"kit75", 75, Pattern::Kit},
                                           TempoCase{"compound120", 120, Pattern::Compound},
                                           TempoCase{"compound140", 140, Pattern::Compound},
                                           TempoCase{"twofour125", 125, Pattern::TwoFourClicks},
                                           TempoCase{"twofour145", 145, Pattern::TwoFourClicks},
                                           TempoCase{"twofour165", 165, Pattern::TwoFourClicks}),
                         case_name);

// House at the tempos it is played at, its beats on the kick and not on the off-beat bass; a metronome that
// accents every fourth click (1.0 and 0.6) at its own tempo, not at half.
INSTANTIATE_TEST_SUITE_P(HouseAndAccents, RhythmTempo,
                         ::testing::Values(TempoCase{"house118", 118, Pattern::House},
                                           TempoCase{"house124", 124, Pattern::House},
                                           TempoCase{"house128", 128, Pattern::House},
                                           TempoCase{"accented120", 120, Pattern::AccentedClicks},
                                           TempoCase{"accented128", 128, Pattern::AccentedClicks}),
                         case_name);

// Grooves whose weak eighths are a lighter part of the beats (read at double before) and the same groove
// where its eighths are too fast to tap and the tempo must stay; pop with only a backbeat (read at half).
INSTANTIATE_TEST_SUITE_P(
    Subdivisions, RhythmTempo,
    ::testing::Values(TempoCase{"groove80", 80, Pattern::Groove}, TempoCase{"groove90", 90, Pattern::Groove},
                      TempoCase{"groove100", 100, Pattern::Groove}, TempoCase{"groove150", 150, Pattern::Groove},
                      TempoCase{"pop120", 120, Pattern::PopBackbeat}, TempoCase{"pop132", 132, Pattern::PopBackbeat},
                      TempoCase{"halftime66", 66, Pattern::HalfTime}, TempoCase{"halftime74", 74, Pattern::HalfTime}),
    case_name);

// A metronome whose unaccented clicks are far quieter than the first of the bar: read at half from 140 BPM
// (the midpoints hold only the quiet clicks), until the low band showed them as strong halfway as at the
// beats. At 100 BPM it was always right.
INSTANTIATE_TEST_SUITE_P(QuietClicks, RhythmTempo,
                         ::testing::Values(TempoCase{"quiet100", 100, Pattern::QuietClicks},
                                           TempoCase{"quiet140", 140, Pattern::QuietClicks},
                                           TempoCase{"quiet180", 180, Pattern::QuietClicks},
                                           TempoCase{"quiet200", 200, Pattern::QuietClicks}),
                         case_name);

// The kit with a kick that is a pure falling tone: read at half the tempo (the snares) from 120 BPM up, at
// 2:3 (three eighths a beat) around 110 and 150, and at twice the tempo (every eighth, kick and hat in turn)
// from 70 to 100. With the hat twice as loud the beats also fell on the hats: the low band puts them back on
// the kick.
INSTANTIATE_TEST_SUITE_P(
    ToneKick, RhythmTempo,
    ::testing::Values(TempoCase{"tonekit70", 70, Pattern::ToneKit}, TempoCase{"tonekit85", 85, Pattern::ToneKit},
                      TempoCase{"tonekit100", 100, Pattern::ToneKit}, TempoCase{"loudhat80", 80, Pattern::LoudHatKit},
                      TempoCase{"loudhat110", 110, Pattern::LoudHatKit},
                      TempoCase{"loudhat135", 135, Pattern::LoudHatKit},
                      TempoCase{"loudhat160", 160, Pattern::LoudHatKit}, TempoCase{"tonekit110", 110, Pattern::ToneKit},
                      TempoCase{"tonekit125", 125, Pattern::ToneKit}, TempoCase{"tonekit140", 140, Pattern::ToneKit},
                      TempoCase{"tonekit150", 150, Pattern::ToneKit}, TempoCase{"tonekit175", 175, Pattern::ToneKit}),
    case_name);

TEST(RhythmAnalyse, QuietThenLoudGivesSectionsAndDropAtTheRise) {
    // 20 s at a tenth of the level, then 20 s loud, at 120 BPM: the rise comes on the downbeat at 20 s.
    const std::vector<float> samples = render(click_track(120, "if(lt(t\\,20)\\,0.1\\,1)"), 40);
    const Rhythm r = rhythm_analyse(samples, kRate);
    EXPECT_NEAR(r.bpm, 120, 0.6);

    ASSERT_EQ(r.sections.size(), 2u) << dump(r);
    EXPECT_EQ(r.sections[0].label, "low");
    EXPECT_EQ(r.sections[1].label, "high");
    EXPECT_LT(r.sections[0].energy, r.sections[1].energy);
    EXPECT_EQ(r.sections[0].end_us, r.sections[1].start_us);
    EXPECT_NEAR(r.sections[1].start_us / 1e6, 20.0, 0.035);
    EXPECT_EQ(r.sections[1].end_us, 40'000'000);

    ASSERT_TRUE(r.drop_us.has_value());
    EXPECT_NEAR(*r.drop_us / 1e6, 20.0, 0.035);
    EXPECT_EQ(*r.drop_us, r.sections[1].start_us);
}

TEST(RhythmAnalyse, InputsWithoutRhythmGiveTheEmptyResult) {
    const std::vector<float> clicks = render(click_track(120), 30);
    struct Case {
        const char* name;
        std::vector<float> samples;
        uint32_t rate;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, kRate},
        {"2047 samples", std::vector<float>(clicks.begin(), clicks.begin() + 2047), kRate},
        {"175 frames", std::vector<float>(clicks.begin(), clicks.begin() + 90'623), kRate},
        {"silence", std::vector<float>(30 * kRate, 0.0f), kRate},
        {"constant", std::vector<float>(30 * kRate, 0.25f), kRate},
        {"all NaN", std::vector<float>(30 * kRate, std::numeric_limits<float>::quiet_NaN()), kRate},
        {"all +Inf", std::vector<float>(30 * kRate, std::numeric_limits<float>::infinity()), kRate},
        {"sample rate 0", clicks, 0},
    };
    for (const Case& c : cases) {
        const Rhythm r = rhythm_analyse(c.samples, c.rate);
        EXPECT_TRUE(r.empty()) << c.name << ": " << dump(r);
        EXPECT_EQ(dump(r), R"({"bpm":0.0,"beats":[],"sections":[],"dropUs":null})") << c.name;
    }
}

TEST(RhythmAnalyse, NonFiniteSamplesCountAsSilence) {
    const std::vector<float> clean = render(click_track(128), 30);
    std::vector<float> dirty = clean;
    std::vector<float> zeroed = clean;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0, j = 0; i < dirty.size(); i += 997, ++j) {
        dirty[i] = bad[j % 3];
        zeroed[i] = 0.0f;
    }
    const Rhythm r = rhythm_analyse(dirty, kRate);
    EXPECT_EQ(dump(r), dump(rhythm_analyse(zeroed, kRate)));
    EXPECT_NEAR(r.bpm, 128, 0.6);
    EXPECT_GT(r.beats.size(), 50u);
}

TEST(RhythmAnalyse, HugeFiniteSamplesLeaveEverythingFinite) {
    // Values near the float limit overflow the single-precision spectrum; the result must stay well formed.
    std::vector<float> samples = render(click_track(120), 30);
    for (std::size_t i = 5 * kRate; i < 5 * kRate + 4000; ++i) samples[i] = std::numeric_limits<float>::max();
    const Rhythm r = rhythm_analyse(samples, kRate);
    EXPECT_TRUE(std::isfinite(r.bpm));
    for (const Beat& b : r.beats) {
        EXPECT_TRUE(b.strength >= 0 && b.strength <= 1) << b.strength;
        EXPECT_TRUE(b.energy >= 0 && b.energy <= 1) << b.energy;
    }
    for (const Section& s : r.sections) {
        EXPECT_GT(s.end_us, s.start_us);
        EXPECT_TRUE(std::isfinite(s.energy));
    }
    EXPECT_NO_THROW((void)dump(r));
}

TEST(RhythmAnalyse, SameInputSameResultAlsoAcrossThreads) {
    const std::vector<float> samples = render(drum_loop(128), 30);
    const std::string once = dump(rhythm_analyse(samples, kRate));
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] { got[i] = dump(rhythm_analyse(samples, kRate)); });
    }
    for (auto& t : threads) t.join();
    for (const std::string& g : got) EXPECT_EQ(g, once);
}

TEST(RhythmAnalyse, OnlyTheFirst720SecondsAreAnalysed) {
    const std::vector<float> longer = clicks_in_memory(120, 725, kRate);
    const std::span<const float> first(longer.data(), 720 * kRate);
    const Rhythm r = rhythm_analyse(longer, kRate);
    EXPECT_NEAR(r.bpm, 120, 0.6);
    ASSERT_FALSE(r.sections.empty());
    EXPECT_EQ(r.sections.back().end_us, 720'000'000);
    EXPECT_LT(r.beats.back().t_us, 720'000'000);
    EXPECT_EQ(dump(r), dump(rhythm_analyse(first, kRate)));
}

TEST(RhythmAnalyse, JsonHasTheFixedKeysInOrder) {
    Rhythm r;
    r.bpm = 123.4;
    r.beats = {{500'000, true, 0.75, 1.0}, {1'000'000, false, 0.5, 0.25}};
    r.sections = {{500'000, 9'000'000'000, 0.5, "mid"}};
    EXPECT_EQ(dump(r), R"({"bpm":123.4,"beats":[{"tUs":500000,"downbeat":true,"strength":0.75,"energy":1.0},)"
                       R"({"tUs":1000000,"downbeat":false,"strength":0.5,"energy":0.25}],)"
                       R"("sections":[{"startUs":500000,"endUs":9000000000,"energy":0.5,"label":"mid"}],)"
                       R"("dropUs":null})");
    r.drop_us = 1'000'000;
    EXPECT_EQ(to_json(r)["dropUs"].get<int64_t>(), 1'000'000);
}

// ---- the steps on hand-made inputs ----------------------------------------------------------------------

TEST(RhythmSteps, SamplesFromBytesAreLittleEndianAndIgnoreATrailingPart) {
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x12, 0x34, 0x56};
    EXPECT_EQ(rhythm_samples_from_bytes(bytes), (std::vector<float>{1.0f, -2.0f}));
    EXPECT_TRUE(rhythm_samples_from_bytes(std::vector<uint8_t>{1, 2, 3}).empty());
}

TEST(RhythmSteps, EnvelopeFrameCountAndRange) {
    const std::vector<float> clicks = clicks_in_memory(120, 5, kRate);
    EXPECT_TRUE(rhythm_onset_envelope(std::span(clicks).first(2047)).empty());
    EXPECT_EQ(rhythm_onset_envelope(std::span(clicks).first(2048)).size(), 3u);
    EXPECT_EQ(rhythm_onset_envelope(std::span(clicks).first(90'623)).size(), 175u);
    const std::vector<double> env = rhythm_onset_envelope(std::span(clicks).first(90'624));
    ASSERT_EQ(env.size(), 176u);
    EXPECT_EQ(env[0], 0.0);
    EXPECT_EQ(*std::max_element(env.begin(), env.end()), 1.0);
    EXPECT_GE(*std::min_element(env.begin(), env.end()), 0.0);
}

TEST(RhythmSteps, LagRangeAtTheAnalysisRate) {
    const rhythm::LagRange lags = rhythm::lag_range(kRate);
    EXPECT_EQ(lags.min_lag, 12u);
    EXPECT_EQ(lags.max_lag, 44u);
}

TEST(RhythmSteps, AutocorrelationIsZeroBelowTheShortestLag) {
    const std::vector<double> env = {1, 0, 1, 0, 1, 0};
    const std::vector<double> acf = rhythm_autocorrelation(env, 1, 3);
    ASSERT_EQ(acf.size(), 5u);
    EXPECT_EQ(acf[0], 0.0);
    EXPECT_EQ(acf[1], 0.0);
    EXPECT_DOUBLE_EQ(acf[2], 2.0 / 4.0);
    EXPECT_DOUBLE_EQ(acf[3], 0.0);
    EXPECT_DOUBLE_EQ(acf[4], 1.0 / 2.0);
}

// An impulse every `period` frames.
std::vector<double> pulses(std::size_t frames, std::size_t period, std::size_t first = 0) {
    std::vector<double> env(frames, 0.0);
    for (std::size_t i = first; i < frames; i += period) env[i] = 1.0;
    return env;
}

TEST(RhythmSteps, BeatPeriodNeedsFourLongestPeriodsOfEnvelope) {
    EXPECT_FALSE(rhythm_beat_period(pulses(175, 22), kRate).has_value());
    const std::optional<double> p = rhythm_beat_period(pulses(176, 22), kRate);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(*p, 22.0, 0.5);
    EXPECT_FALSE(rhythm_beat_period(std::vector<double>(400, 0.0), kRate).has_value());
}

// Pulses every 18.5 frames (18 and 19 in turn) split their autocorrelation over two whole lags while their
// double lands on one (37); read between the lags, the period scores its whole mass and the prior (0.97 at
// 140 BPM, 0.75 at 70) keeps it. Whole-lag pulses keep their period.
TEST(RhythmSteps, BeatPeriodIsReadBetweenLags) {
    std::vector<double> split(1200, 0.0);
    for (std::size_t i = 4, k = 0; i < split.size(); i += (k++ % 2 == 0 ? 18 : 19)) split[i] = 1.0;
    const std::optional<double> p = rhythm_beat_period(split, kRate);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(*p, 18.5, 0.5);
    const std::optional<double> whole = rhythm_beat_period(pulses(1200, 20), kRate);
    ASSERT_TRUE(whole.has_value());
    EXPECT_NEAR(*whole, 20.0, 0.5);
    EXPECT_DOUBLE_EQ(rhythm_tempo_prior(60.0 / (120.0 * 512.0 / kRate), kRate), 1.0);
    EXPECT_NEAR(rhythm_tempo_prior(60.0 / (60.0 * 512.0 / kRate), kRate), std::exp(-0.5), 1e-12);
}

TEST(RhythmSteps, BeatsFollowThePulseAndWeakEdgesAreTrimmed) {
    std::vector<double> env = pulses(400, 20, 5);
    const std::vector<std::size_t> beats = rhythm_beats_place(env, 20.0);
    ASSERT_EQ(beats.size(), 20u);
    for (std::size_t i = 0; i < beats.size(); ++i) EXPECT_EQ(beats[i], 5 + 20 * i);
    EXPECT_DOUBLE_EQ(rhythm_tempo(beats, kRate), std::round(10 * 60 / (20 * 512.0 / kRate)) / 10);

    // With the edge pulses made weak the chain still passes through them, then loses them.
    env[5] = 0.01;
    env[385] = 0.019;
    const std::vector<std::size_t> trimmed = rhythm_beats_place(env, 20.0);
    ASSERT_EQ(trimmed.size(), 18u);
    EXPECT_EQ(trimmed.front(), 25u);
    EXPECT_EQ(trimmed.back(), 365u);
}

// Pulses every 18.5 frames (18 and 19 in turn), as a 143 BPM metronome gives: with the double period the
// beats fall on every other pulse and the pulses between them are as strong, so the period is halved. With
// quiet onsets between the beats (unless the half-period beats are subdivided in turn), or a half period
// below the shortest lag, the beats stay as placed.
TEST(RhythmSteps, BeatsOnEveryOtherPulseAreHalved) {
    std::vector<double> fast(600, 0.0);
    for (std::size_t i = 4, k = 0; i < fast.size(); i += (k++ % 2 == 0 ? 18 : 19)) fast[i] = 1.0;
    const std::vector<std::size_t> every_other = rhythm_beats_place(fast, 37.0);
    ASSERT_GE(every_other.size(), 8u);
    EXPECT_GT(rhythm_midpoint_ratio(fast, every_other), 0.95);
    const std::vector<std::size_t> halved = rhythm_beats_track(fast, 37.0, kRate);
    EXPECT_NEAR(static_cast<double>(halved.size()), 2.0 * every_other.size(), 2.0);
    for (std::size_t f : halved) EXPECT_EQ(fast[f], 1.0) << f;

    // Kicks every 30 frames with a hat at 0.4 of their strength halfway: the tempo of the kicks stays.
    std::vector<double> hats = pulses(600, 30, 4);
    for (std::size_t i = 19; i < hats.size(); i += 30) hats[i] = 0.4;
    const std::vector<std::size_t> kicks = rhythm_beats_place(hats, 30.0);
    EXPECT_NEAR(rhythm_midpoint_ratio(hats, kicks), 0.4, 1e-9);
    EXPECT_EQ(rhythm_beats_track(hats, 30.0, kRate), kicks);

    // Kicks every 40 frames, snares at 0.4 halfway and hats at 0.1 between those: the midpoints alone do
    // not decide, but the half-period beats are subdivided in turn, so they are taken. With the same hats
    // also at the eighths between (no level of its own) the kicks stay.
    std::vector<double> kit = pulses(800, 40, 4);
    for (std::size_t i = 24; i < kit.size(); i += 40) kit[i] = 0.4;
    for (std::size_t i = 14; i < kit.size(); i += 20) kit[i] = 0.1;
    const std::vector<std::size_t> bars = rhythm_beats_place(kit, 40.0);
    EXPECT_NEAR(rhythm_midpoint_ratio(kit, bars), 0.4, 1e-9);
    const std::vector<std::size_t> beats = rhythm_beats_track(kit, 40.0, kRate);
    ASSERT_GE(beats.size(), 2 * bars.size() - 1);
    for (std::size_t i = 0; i < beats.size(); ++i) EXPECT_EQ(beats[i] % 20, 4u) << beats[i];
    for (std::size_t i = 9; i < kit.size(); i += 10) kit[i] = 0.1;
    EXPECT_EQ(rhythm_beats_track(kit, 40.0, kRate), rhythm_beats_place(kit, 40.0));

    // Pulses every 11 frames placed with the period 22: halving would leave the tempo range (shortest lag 12).
    const std::vector<double> beyond = pulses(600, 11, 3);
    EXPECT_EQ(rhythm_beats_track(beyond, 22.0, kRate), rhythm_beats_place(beyond, 22.0));

    EXPECT_EQ(rhythm_midpoint_ratio(fast, std::vector<std::size_t>{4}), 0.0);
    EXPECT_EQ(rhythm_midpoint_ratio(std::vector<double>(50, 0.0), std::vector<std::size_t>{4, 20}), 0.0);
}

// Eighths of 10 frames with a snare (1) every 40 frames, a kick the envelope barely shows (0.12) halfway
// between and hats (0.35) on the eighths between those, as a kit whose kick is a pure tone gives.
std::vector<double> tone_kit(double kick, double hat) {
    std::vector<double> env(800, 0.0);
    for (std::size_t i = 4; i < env.size(); i += 40) env[i] = 1.0;
    for (std::size_t i = 24; i < env.size(); i += 40) env[i] = kick;
    for (std::size_t i = 14; i < env.size(); i += 20) env[i] = hat;
    return env;
}

// Placed for the period of the snares, the beats have weaker onsets halfway (the kick) than at their
// quarters (the hats): the beats for half that period, on snares and kicks, are taken. Placed for three
// eighths (2:3), the beats fall in turn on snare, hat, kick and hat, so the thirds between them are as
// strong as the beats: the beats for two thirds of that period are taken. Neither happens when the new beats
// would fall between the accents (hats louder than snare and kick together), nor for a compound metre,
// whose beats are stronger than its thirds.
TEST(RhythmSteps, WeakMidpointsAndStrongThirdsMoveThePeriod) {
    const std::vector<double> env = tone_kit(0.12, 0.35);
    const std::vector<std::size_t> snares = rhythm_beats_place(env, 40.0);
    ASSERT_GE(snares.size(), 8u);
    for (std::size_t f : snares) EXPECT_EQ(f % 40, 4u) << f;
    EXPECT_LT(rhythm_midpoint_ratio(env, snares), rhythm::kSubdividedHalfEvidence);
    EXPECT_LT(rhythm_subdivision_contrast(env, snares), 0.0);
    const std::vector<std::size_t> thirds = rhythm_beats_place(env, 30.0);
    ASSERT_GE(thirds.size(), 8u);
    EXPECT_GT(rhythm_thirds_ratio(env, thirds), rhythm::kThirdsEvidence);
    for (double period : {40.0, 30.0}) {
        const std::vector<std::size_t> beats = rhythm_beats_track(env, period, kRate);
        EXPECT_GE(beats.size(), 2 * snares.size() - 1) << period;
        for (std::size_t f : beats) EXPECT_EQ(f % 20, 4u) << period << ": " << f;
        EXPECT_TRUE(rhythm_accents_on_beats(env, beats)) << period;
    }

    const std::vector<double> loud_hats = tone_kit(0.0, 0.7);
    EXPECT_FALSE(rhythm_accents_on_beats(loud_hats, rhythm_beats_place(loud_hats, 20.0)));
    EXPECT_EQ(rhythm_beats_track(loud_hats, 40.0, kRate), rhythm_beats_place(loud_hats, 40.0));
    EXPECT_EQ(rhythm_beats_track(loud_hats, 30.0, kRate), rhythm_beats_place(loud_hats, 30.0));

    std::vector<double> compound(900, 0.0);
    for (std::size_t i = 4, k = 0; i < compound.size(); i += 10, ++k) {
        compound[i] = k % 6 == 0 ? 1.0 : k % 6 == 3 ? 0.8 : 0.35;
    }
    const std::vector<std::size_t> long_beats = rhythm_beats_place(compound, 30.0);
    EXPECT_LT(rhythm_thirds_ratio(compound, long_beats), rhythm::kThirdsEvidence);
    EXPECT_EQ(rhythm_beats_track(compound, 30.0, kRate), long_beats);

    EXPECT_EQ(rhythm_thirds_ratio(env, std::vector<std::size_t>{4}), 0.0);
    EXPECT_FALSE(rhythm_accents_on_beats(env, std::vector<std::size_t>{4, 24}));
}

// A bar of 48 frames found as the beat, nothing halfway and weaker strokes at its quarters (12 and 36) than
// the pulse below it needs: the halving path with weak midpoints decides the bar is to be divided. Into two
// when the quarters hold more than the thirds (a kit read at its snares: hats at the quarters), into three
// when the thirds do (a waltz found at its bar: the chords on 2 and 3, read at two thirds of its beat when
// only halving was weighed).
TEST(RhythmSteps, ABarIsDividedWhereItsOnsetsAre) {
    struct Case {
        const char* name;
        double quarters;   // the strokes a quarter and three quarters of the way through the bar
        double thirds;     // the strokes a third and two thirds of the way
        std::size_t beat;  // frames between the beats taken
    };
    for (const Case c : {Case{"waltz", 0.2, 0.5, 16}, Case{"kit at its snares", 0.3, 0.1, 24}}) {
        std::vector<double> env(960, 0.0);
        for (std::size_t i = 4; i + 48 <= env.size(); i += 48) {
            env[i] = 1.0;
            env[i + 12] = env[i + 36] = c.quarters;
            env[i + 16] = env[i + 32] = c.thirds;
        }
        const std::vector<std::size_t> bars = rhythm_beats_place(env, 48.0);
        ASSERT_GE(bars.size(), 8u) << c.name;
        EXPECT_LT(rhythm_midpoint_ratio(env, bars), rhythm::kSubdividedHalfEvidence) << c.name;
        const std::vector<std::size_t> beats = rhythm_beats_track(env, 48.0, kRate);
        ASSERT_GE(beats.size(), bars.size() * (48 / c.beat) - 2) << c.name;
        for (std::size_t i = 1; i < beats.size(); ++i) EXPECT_EQ(beats[i] - beats[i - 1], c.beat) << c.name;
        EXPECT_EQ(beats.front() % c.beat, 4 % c.beat) << c.name;
    }
}

// The low band (21-194 Hz) sees a low tone burst and hardly a high one; the full envelope is the one the
// beats are placed on, unchanged.
TEST(RhythmSteps, LowBandEnvelopeHearsTheLowSounds) {
    std::vector<float> s(5 * kRate, 0.0f);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double low = std::fmod(t, 0.5);
        const double high = std::fmod(t + 0.25, 0.5);
        s[i] = static_cast<float>(0.8 * std::sin(2 * M_PI * 60 * t) * std::exp(-low * 20) +
                                  0.8 * std::sin(2 * M_PI * 5000 * t) * std::exp(-high * 20));
    }
    const OnsetEnvelopes e = rhythm_onset_envelopes(s);
    EXPECT_EQ(e.full, rhythm_onset_envelope(s));
    ASSERT_EQ(e.low.size(), e.full.size());
    const double hop = 512.0 / kRate;
    double at_low = 0.0;
    double at_high = 0.0;
    for (std::size_t k = 1; k < 9; ++k) {
        const auto near = [&](double t) {
            const std::size_t f = static_cast<std::size_t>(t / hop);
            return std::max({e.low[f - 2], e.low[f - 1], e.low[f], e.low[f + 1]});
        };
        at_low = std::max(at_low, near(0.5 * static_cast<double>(k)));
        at_high = std::max(at_high, near(0.5 * static_cast<double>(k) + 0.25));
    }
    EXPECT_GT(at_low, 0.5);
    EXPECT_LT(at_high, 0.25 * at_low);  // only the high burst's abrupt start reaches the low band
    EXPECT_TRUE(rhythm_onset_envelopes(std::span(s).first(2047)).low.empty());
}

struct AlternationCase {
    const char* name;
    std::vector<double> low_per_beat;  // the low-band onset at beats 0, 1, 2, ... (repeating)
    double expected;
};

TEST(RhythmSteps, LowBandAlternationSeesTheKickOnEveryOtherBeatOnly) {
    const std::vector<AlternationCase> cases = {
        {"kick on every other beat", {1.0, 0.0}, 0.0},
        {"kick and a weaker sound", {1.0, 0.3}, 0.3},
        {"kick on every beat", {1.0, 1.0}, 1.0},
        {"accent once a bar", {1.0, 0.3, 0.3, 0.3}, 1.0},
        {"kick on beats 1 and 3, the bass on 1", {1.0, 0.0, 0.5, 0.0}, 0.0},
        {"the bass on the first beat of the bar only", {1.0, 0.0, 0.0, 0.0}, 1.0},
    };
    for (const AlternationCase& c : cases) {
        std::vector<double> low(400, 0.0);
        std::vector<std::size_t> frames;
        for (std::size_t i = 0, f = 4; f < low.size(); ++i, f += 16) {
            low[f] = c.low_per_beat[i % c.low_per_beat.size()];
            frames.push_back(f);
        }
        EXPECT_NEAR(rhythm_low_band_alternation(low, frames), c.expected, 1e-9) << c.name;
    }
    EXPECT_EQ(rhythm_low_band_alternation(std::vector<double>(50, 1.0), std::vector<std::size_t>{4, 20, 36}), 1.0);
}

struct LighterCase {
    const char* name;
    // per band: the onset on the stronger beats (even ones) and on the weaker beats (odd ones)
    std::vector<std::pair<double, double>> bands;
    bool expected;
};

// Every other beat is a lighter part of the beats between when it brings nothing of its own, lacks most of
// their sound and lacks it unevenly; the same sound quieter, or a sound of its own, is not.
TEST(RhythmSteps, EveryOtherBeatLighterOnlyWhenItIsAPartOfTheSound) {
    const std::vector<LighterCase> cases = {
        {"hats alone between kick, snare and hat",
         {{1.0, 0.0}, {0.8, 0.05}, {0.8, 0.05}, {0.6, 0.02}, {0.6, 0.6}},
         true},
        {"hats and a quiet bass between", {{1.0, 0.3}, {0.8, 0.1}, {0.8, 0.1}, {0.6, 0.1}, {0.6, 0.7}}, true},
        {"the same click at a fifth of the level", {{1.0, 0.2}, {1.0, 0.2}, {1.0, 0.2}, {1.0, 0.2}}, false},
        {"a quieter click whose top fades first", {{1.0, 0.45}, {1.0, 0.45}, {1.0, 0.5}, {1.0, 0.3}}, false},
        {"a sound of its own between", {{1.0, 0.0}, {0.8, 0.1}, {0.3, 0.9}, {0.6, 0.6}}, false},
        {"most of the sound between as well", {{1.0, 0.1}, {0.8, 0.7}, {0.8, 0.7}, {0.6, 0.6}}, false},
        {"a band that is silent on the beats is left out", {{1.0, 0.0}, {0.8, 0.05}, {0.01, 0.5}}, true},
    };
    for (const LighterCase& c : cases) {
        std::vector<double> env(400, 0.0);
        std::vector<std::vector<double>> bands(c.bands.size(), std::vector<double>(env.size(), 0.0));
        std::vector<std::size_t> frames;
        for (std::size_t i = 0, f = 4; f < env.size(); ++i, f += 16) {
            double total = 0;
            for (std::size_t q = 0; q < c.bands.size(); ++q) {
                bands[q][f] = i % 2 ? c.bands[q].second : c.bands[q].first;
                total += bands[q][f];
            }
            env[f] = total / static_cast<double>(c.bands.size());
            frames.push_back(f);
        }
        EXPECT_EQ(rhythm_every_other_beat_lighter(bands, env, frames), c.expected) << c.name;
        // The parities' roles follow the full envelope, not their order.
        std::vector<std::size_t> later(frames.begin() + 1, frames.end());
        EXPECT_EQ(rhythm_every_other_beat_lighter(bands, env, later), c.expected) << c.name << " (odd first)";
    }
    const std::vector<std::vector<double>> flat(3, std::vector<double>(50, 1.0));
    EXPECT_FALSE(
        rhythm_every_other_beat_lighter(flat, std::vector<double>(50, 1.0), std::vector<std::size_t>{4, 20, 36}));
}

// Eighths every 13 frames in bars of six, as a 6/8 at 68 BPM read in eighths gives: on eighths 0 and 3 the
// beats of three eighths, each with its own sound in the low and middle bands (per band: onset on an accent,
// onset on the other eighths); on the others only the top band. The envelope is the mean of the bands.
struct CompoundCase {
    const char* name;
    std::vector<std::pair<double, double>> bands;
    double expected;  // the factor for the eighths; for the beats of two eighths it is half that
};

OnsetEnvelopes eighths_of(const CompoundCase& c, std::size_t eighth) {
    OnsetEnvelopes e;
    e.full.assign(1200, 0.0);
    e.bands.assign(kOctaveBands, std::vector<double>(e.full.size(), 0.0));
    for (std::size_t f = 4, k = 0; f < e.full.size(); f += eighth, ++k) {
        double total = 0;
        for (std::size_t q = 0; q < c.bands.size(); ++q) {
            e.bands[q][f] = k % 3 == 0 ? c.bands[q].first : c.bands[q].second;
            total += e.bands[q][f];
        }
        e.full[f] = total / static_cast<double>(c.bands.size());
    }
    e.low = e.bands[0];
    return e;
}

// Beats that group in threes, the two after each accent a lighter part of it, are the eighths of a compound
// beat: three of them make a beat. Placed two eighths apart (the accent of the second beat halfway between
// the two lighter ones) the beats of three halves are taken. A waltz's chords on 2 and 3 (a sound of their
// own) and a metronome's quieter clicks (the same sound) keep their beats, as does a beat of three that would
// leave the tempo range.
TEST(RhythmSteps, CompoundBeatsFromTheirEighthsAndQuarters) {
    const std::vector<CompoundCase> cases = {
        {"bass and kick on the beats, hats on every eighth", {{1.0, 0.0}, {0.8, 0.0}, {0.8, 0.05}, {0.5, 0.4}}, 3.0},
        {"a waltz's chords on 2 and 3", {{1.0, 0.0}, {0.3, 0.9}, {0.3, 0.9}, {0.5, 0.4}}, 1.0},
        {"a metronome's quieter clicks", {{1.0, 0.4}, {1.0, 0.4}, {1.0, 0.4}, {1.0, 0.4}}, 1.0},
    };
    for (const CompoundCase& c : cases) {
        const OnsetEnvelopes e = eighths_of(c, 13);
        const std::vector<std::size_t> eighths = rhythm_beats_place(e.full, 13.0);
        ASSERT_GE(eighths.size(), 60u) << c.name;
        EXPECT_EQ(rhythm_compound_factor(e.bands, e.full, eighths), c.expected) << c.name;
        const std::vector<std::size_t> quarters = rhythm_beats_place(e.full, 26.0);
        EXPECT_EQ(rhythm_compound_factor(e.bands, e.full, quarters), c.expected == 1.0 ? 1.0 : 1.5) << c.name;

        for (double period : {13.0, 26.0}) {
            const std::vector<std::size_t> beats = rhythm_beats_track(e, period, kRate);
            ASSERT_GE(beats.size(), 8u) << c.name;
            if (c.expected == 1.0) {
                EXPECT_LT(beats[1] - beats[0], 39u) << c.name << " from " << period;
                continue;
            }
            // Every beat on an accent, one beat of three eighths after the other.
            for (std::size_t i = 0; i < beats.size(); ++i) {
                EXPECT_EQ((beats[i] - 4) % 39, 0u) << c.name << " from " << period << ": " << beats[i];
                if (i > 0) {
                    EXPECT_EQ(beats[i] - beats[i - 1], 39u) << c.name << " from " << period;
                }
            }
        }
    }
    // Eighths of 16 frames: three of them (48) lie beyond the longest beat period (44), so they stay.
    const OnsetEnvelopes slow = eighths_of(cases[0], 16);
    EXPECT_EQ(rhythm_compound_factor(slow.bands, slow.full, rhythm_beats_place(slow.full, 16.0)), 3.0);
    const std::vector<std::size_t> kept = rhythm_beats_track(slow, 16.0, kRate);
    ASSERT_GE(kept.size(), 8u);
    EXPECT_EQ(kept[1] - kept[0], 16u);
    EXPECT_EQ(rhythm_compound_factor(slow.bands, slow.full, std::vector<std::size_t>{4, 20, 36, 52, 68}), 1.0);
}

// Eighths every 16 frames with a kick on every other one (the low band), nothing between them: placed for
// the eighths, the beats are doubled onto the kicks. With hats louder than the kicks the beats for the
// doubled period fall on the hats at first and move halfway, onto the kicks. A metronome whose clicks are
// alike in both bands, or with a click halfway between the beats, keeps its beats.
TEST(RhythmSteps, LowBandDoublesThePeriodAndMovesThePhase) {
    for (double hat : {0.8, 1.0}) {
        std::vector<double> env(800, 0.0);
        std::vector<double> low(800, 0.0);
        for (std::size_t i = 4, k = 0; i < env.size(); i += 16, ++k) {
            env[i] = k % 2 == 0 ? (hat < 1.0 ? 1.0 : 0.6) : hat;
            low[i] = k % 2 == 0 ? 1.0 : 0.0;
        }
        const std::vector<std::size_t> eighths = rhythm_beats_place(env, 16.0);
        ASSERT_GE(eighths.size(), 40u);
        EXPECT_EQ(rhythm_beats_track(env, 16.0, kRate), eighths) << hat;
        const std::vector<std::size_t> beats = rhythm_beats_track(env, low, 16.0, kRate);
        ASSERT_GE(beats.size(), eighths.size() / 2 - 2) << hat;
        for (std::size_t f : beats) EXPECT_EQ(f % 32, 4u) << hat << ": " << f;
    }

    std::vector<double> clicks(800, 0.0);
    for (std::size_t i = 4, k = 0; i < clicks.size(); i += 16, ++k) clicks[i] = k % 2 == 0 ? 1.0 : 0.3;
    EXPECT_EQ(rhythm_beats_track(clicks, clicks, 16.0, kRate), rhythm_beats_place(clicks, 16.0));

    std::vector<double> env(800, 0.0);
    std::vector<double> low(800, 0.0);
    for (std::size_t i = 4, k = 0; i < env.size(); i += 16, ++k) {
        env[i] = 1.0;
        low[i] = k % 2 == 0 ? 1.0 : 0.0;
    }
    for (std::size_t i = 12; i < env.size(); i += 16) env[i] = 0.2;
    EXPECT_EQ(rhythm_beats_track(env, low, 16.0, kRate), rhythm_beats_place(env, 16.0));
}

// Beats every 32 frames with a weaker onset halfway, and a low band as strong halfway as on the beats: the low
// band halves the period when it sounds on the beats (its onsets per bin a fair part of the loudest band's),
// and is left out when it barely does (strings without drums, where it is mostly the leakage of higher
// attacks, normalised on its own).
TEST(RhythmSteps, LowBandWeighsTheOctaveOnlyWhereItSounds) {
    for (const auto& [low_level, halved] : {std::pair{0.8, true}, std::pair{0.05, false}}) {
        OnsetEnvelopes e;
        e.full.assign(800, 0.0);
        e.low.assign(800, 0.0);
        e.bands.assign(kOctaveBands, std::vector<double>(800, 0.0));
        for (std::size_t i = 4; i < 800; i += 32) {
            e.full[i] = 1.0;
            e.low[i] = 1.0;
            e.bands[0][i] = low_level;
            e.bands[4][i] = 1.0;
            if (i + 16 < 800) {
                e.full[i + 16] = 0.3;
                e.low[i + 16] = 1.0;
                e.bands[0][i + 16] = low_level;
                e.bands[4][i + 16] = 0.2;
            }
        }
        const std::vector<std::size_t> beats = rhythm_beats_track(e, 32.0, kRate);
        ASSERT_GE(beats.size(), 20u) << low_level;
        for (std::size_t i = 1; i < beats.size(); ++i) {
            EXPECT_EQ(beats[i] - beats[i - 1], halved ? 16u : 32u) << low_level << " at " << beats[i];
        }
    }
}

// Beats every 32 frames with onsets nearly as strong halfway (a bossa's off-beat chords and shaker): halved
// when the bass sounds on every beat and halfway, kept when the kick sounds on every other beat only, where
// halving would leave it on every fourth.
TEST(RhythmSteps, KickOnEveryOtherBeatKeepsThePeriod) {
    for (const bool every_beat : {true, false}) {
        std::vector<double> env(800, 0.0);
        std::vector<double> low(800, 0.0);
        for (std::size_t i = 4, k = 0; i < env.size(); i += 32, ++k) {
            env[i] = 1.0;
            low[i] = every_beat || k % 2 == 0 ? 1.0 : 0.0;
            if (i + 16 < env.size()) {
                env[i + 16] = 0.8;
                low[i + 16] = every_beat ? 1.0 : 0.0;
            }
        }
        const std::vector<std::size_t> beats = rhythm_beats_track(env, low, 32.0, kRate);
        ASSERT_GE(beats.size(), 20u) << every_beat;
        for (std::size_t i = 1; i < beats.size(); ++i) {
            EXPECT_EQ(beats[i] - beats[i - 1], every_beat ? 16u : 32u) << every_beat << " at " << beats[i];
        }
    }
}

// A metronome accenting every other click, in memory: the accented 1.5 kHz click, and between them the same
// click at 0.15 of its level or, in its place, a 400 Hz tone as quiet (another sound).
std::vector<float> two_four_in_memory(double bpm, double seconds, bool other_sound) {
    std::vector<float> s(static_cast<std::size_t>(seconds * kRate), 0.0f);
    const double period = 60.0 / bpm;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const long k = static_cast<long>(std::floor(t / period));
        const double decay = std::exp(-(t - static_cast<double>(k) * period) * 90);
        const double pitch = k % 2 == 1 && other_sound ? 400 : 1500;
        s[i] = static_cast<float>((k % 2 == 0 ? 0.8 : 0.12) * std::sin(2 * M_PI * pitch * t) * decay);
    }
    return s;
}

// Read at the bar of two clicks (the autocorrelation, quadratic in the onsets, holds more at the bar than the
// prior's margin for the click), the quiet clicks halfway are the same sound as the beats: one pulse, and the
// level the prior favours is the beat, the click up to 165 BPM, the bar at 185 (92.5 BPM is nearer 120 than
// 185). Without the samples, or with another sound halfway, the bar stays.
TEST(RhythmSteps, SameSoundHalfwayIsHalvedWhereThePriorFavoursIt) {
    struct Case {
        double bpm;
        bool other_sound;
        double expected_bpm;
    };
    const double hop = 512.0 / kRate;
    for (const Case c : {Case{145, false, 145}, Case{165, false, 165}, Case{185, false, 92.5}, Case{145, true, 72.5},
                         Case{165, true, 82.5}}) {
        const std::vector<float> samples = two_four_in_memory(c.bpm, 30, c.other_sound);
        const OnsetEnvelopes e = rhythm_onset_envelopes(samples);
        const double bar = 2 * 60.0 / c.bpm / hop;
        const std::vector<std::size_t> at_bar = rhythm_beats_place(e.full, bar);
        const double likeness = rhythm_midpoint_likeness(samples, e.full, at_bar);
        if (c.other_sound) {
            EXPECT_LT(likeness, rhythm::kSameSound) << c.bpm;
        } else {
            EXPECT_GE(likeness, rhythm::kSameSound) << c.bpm;
        }
        EXPECT_GE(rhythm_midpoint_ratio(e.full, at_bar), rhythm::kSubdividedHalfEvidence) << c.bpm;
        EXPECT_DOUBLE_EQ(rhythm_tempo(rhythm_beats_track(e, bar, kRate), kRate), c.bpm / 2) << c.bpm;
        EXPECT_DOUBLE_EQ(rhythm_tempo(rhythm_beats_track(e, samples, bar, kRate), kRate), c.expected_bpm) << c.bpm;
        EXPECT_DOUBLE_EQ(rhythm_analyse(samples, kRate).bpm, c.expected_bpm) << c.bpm;
    }
    EXPECT_EQ(rhythm_midpoint_likeness({}, {}, std::vector<std::size_t>{1, 2}), 0.0);
}

// Strokes on every eighth, in memory, those on the beat louder (0.76 between): plucked notes of a line moving
// through eight notes (784-1976 Hz), or one click repeated (a 1,175 Hz click track accenting every other click).
std::vector<float> eighths_in_memory(double bpm, double seconds, bool moving) {
    const double notes[8] = {784, 988, 1175, 1568, 1976, 1568, 1175, 988};
    std::vector<float> s(static_cast<std::size_t>(seconds * kRate), 0.0f);
    const double eighth = 30.0 / bpm;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const long k = static_cast<long>(std::floor(t / eighth));
        const double u = t - static_cast<double>(k) * eighth;
        const double pitch = moving ? notes[k % 8] : 1175;
        const double decay = moving ? 6 : 90;
        const double gain = k % 2 == 0 ? 0.5 : 0.38;
        s[i] = static_cast<float>(gain * std::sin(2 * M_PI * pitch * t) * std::exp(-decay * u) *
                                  (1 - std::exp(-u / 0.012)));
    }
    return s;
}

// Found at its eighths with no low band sounding (no kick or bass to set the level; the band is silenced here,
// as strings and pads leave it), the accents set the beat: a line of different notes, louder on the beat, is
// read at its beat; one click repeated is one sound, whose every stroke a listener counts, and keeps its
// eighths, as does a line read with the low band sounding (the kick and bass decide there) or without the
// samples.
TEST(RhythmSteps, AnAccentedLineWithoutALowBandIsReadAtItsAccents) {
    struct Case {
        double bpm;
        bool moving;
        bool silent_low_band;
        bool with_samples;
        double expected_bpm;
    };
    const double hop = 512.0 / kRate;
    for (const Case c :
         {Case{70, true, true, true, 70}, Case{84, true, true, true, 84}, Case{70, false, true, true, 140},
          Case{84, false, true, true, 168}, Case{70, true, false, true, 140}, Case{70, true, true, false, 140}}) {
        const std::vector<float> samples = eighths_in_memory(c.bpm, 30, c.moving);
        OnsetEnvelopes e = rhythm_onset_envelopes(samples);
        if (c.silent_low_band) {
            std::fill(e.low.begin(), e.low.end(), 0.0);
            std::fill(e.bands[0].begin(), e.bands[0].end(), 0.0);
        }
        const double eighth = 30.0 / c.bpm / hop;
        const std::vector<std::size_t> beats =
            c.with_samples ? rhythm_beats_track(e, samples, eighth, kRate) : rhythm_beats_track(e, eighth, kRate);
        EXPECT_DOUBLE_EQ(rhythm_tempo(beats, kRate), c.expected_bpm)
            << c.bpm << (c.moving ? " moving" : " one click") << (c.silent_low_band ? "" : " low band")
            << (c.with_samples ? "" : " no samples");
        if (c.silent_low_band && c.with_samples) {
            const std::vector<std::size_t> at_beat = rhythm_beats_place(e.full, 2 * eighth);
            if (c.moving) {
                EXPECT_LT(rhythm_beat_likeness(samples, e.full, at_beat), rhythm::kSameSound) << c.bpm;
            } else {
                EXPECT_GE(rhythm_beat_likeness(samples, e.full, at_beat), rhythm::kSameSound) << c.bpm;
            }
        }
    }
    EXPECT_EQ(rhythm_beat_likeness({}, {}, std::vector<std::size_t>{1, 2}), 0.0);
}

TEST(RhythmSteps, LaterPhaseWinsADownbeatTie) {
    std::vector<float> samples(40 * 512 + 20000, 0.5f);
    std::vector<std::size_t> frames;
    for (std::size_t i = 0; i < 8; ++i) frames.push_back(4 * i + 1);
    const std::vector<double> env(40, 0.5);
    const std::vector<Beat> beats = rhythm_beats_build(samples, kRate, env, frames);
    ASSERT_EQ(beats.size(), 8u);
    EXPECT_EQ(rhythm_downbeat_indices(beats), (std::vector<std::size_t>{3, 7}));
    EXPECT_EQ(beats[0].t_us, std::llround(1024.0 / kRate * 1e6));
    for (const Beat& b : beats) EXPECT_DOUBLE_EQ(b.energy, 1.0);
}

TEST(RhythmSteps, LastBeatEnergySpanIsCutAtTheEnd) {
    // The last beat's half second would reach past the end; only the samples that exist count.
    std::vector<float> samples(4096, 0.0f);
    for (std::size_t i = 3072; i < 4096; ++i) samples[i] = 0.5f;
    const std::vector<double> env(8, 0.5);
    const std::vector<Beat> beats = rhythm_beats_build(samples, kRate, env, std::vector<std::size_t>{1, 5});
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_DOUBLE_EQ(beats[0].energy, 0.0);  // samples 1024..3071
    EXPECT_DOUBLE_EQ(beats[1].energy, 1.0);  // samples 3072..4095 only
}

struct SectionCase {
    const char* name;
    std::vector<double> bar_energies;
    std::vector<std::size_t> boundaries;
    std::vector<std::string> labels;
    std::optional<std::size_t> drop_bar;
};

TEST(RhythmSteps, SectionsLabelsAndDropFromBarEnergies) {
    const std::vector<SectionCase> cases = {
        {"flat", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {0}, {"mid"}, std::nullopt},
        {"rise", {0.1, 0.1, 0.1, 0.1, 1, 1, 1, 1}, {0, 4}, {"low", "high"}, 4},
        {"rise, fall, rise",
         {0.1, 0.1, 0.1, 0.1, 1, 1, 1, 1, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1, 1},
         {0, 4, 8, 12},
         {"low", "high", "mid", "high"},
         4},
        // The rise at bar 8 leaves only 3 bars: they join the section before.
        {"short tail", {0.1, 0.1, 0.1, 0.1, 0.5, 0.5, 0.5, 0.5, 1, 1, 1}, {0, 4, 8}, {"low", "high"}, 8},
        // Equal lifts at bars 2 and 6: the earlier one is the drop.
        {"two lifts", {0, 0, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1}, {0, 6}, {"low", "high"}, 2},
    };
    for (const SectionCase& c : cases) {
        const std::size_t bars = c.bar_energies.size();
        // Four beats a bar, two leading beats before the first downbeat, 0.5 s a beat.
        std::vector<Beat> beats;
        std::vector<std::size_t> down;
        for (std::size_t i = 0; i < 2 + 4 * bars; ++i) {
            beats.push_back({static_cast<int64_t>(i) * 500'000, i >= 2 && (i - 2) % 4 == 0, 0.5, 0.5});
            if (beats.back().downbeat) down.push_back(i);
        }
        ASSERT_EQ(rhythm_downbeat_indices(beats), down);
        const int64_t duration = static_cast<int64_t>(beats.size()) * 500'000 + 100'000;
        const std::vector<std::size_t> b = rhythm_section_boundaries(rhythm_bar_novelty(c.bar_energies));
        EXPECT_EQ(b, c.boundaries) << c.name;
        const std::vector<Section> s = rhythm_sections_build(beats, down, c.bar_energies, b, duration);
        std::vector<std::string> labels;
        for (const Section& x : s) labels.push_back(x.label);
        EXPECT_EQ(labels, c.labels) << c.name;
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.front().start_us, 1'000'000) << c.name;
        EXPECT_EQ(s.back().end_us, duration) << c.name;
        for (std::size_t j = 1; j < s.size(); ++j) EXPECT_EQ(s[j].start_us, s[j - 1].end_us) << c.name;
        const std::optional<int64_t> drop = rhythm_drop(beats, down, c.bar_energies);
        if (c.drop_bar) {
            EXPECT_EQ(drop, beats[down[*c.drop_bar]].t_us) << c.name;
        } else {
            EXPECT_FALSE(drop.has_value()) << c.name;
        }
    }
}

TEST(RhythmSteps, MergedTailKeepsTheEnergyOfItsOwnBars) {
    const std::vector<double> e = {0.1, 0.1, 0.1, 0.1, 0.5, 0.5, 0.5, 0.5, 1, 1, 1};
    std::vector<Beat> beats;
    std::vector<std::size_t> down;
    for (std::size_t i = 0; i < 4 * e.size(); ++i) {
        beats.push_back({static_cast<int64_t>(i) * 500'000, i % 4 == 0, 0.5, 0.5});
        if (i % 4 == 0) down.push_back(i);
    }
    const std::vector<Section> s = rhythm_sections_build(beats, down, e, std::vector<std::size_t>{0, 4, 8}, 30'000'000);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_DOUBLE_EQ(s[1].energy, 0.5);
    EXPECT_EQ(s[1].start_us, 8'000'000);
    EXPECT_EQ(s[1].end_us, 30'000'000);
}

TEST(RhythmSteps, NoSectionEndsBeforeItStarts) {
    // Beat times that coincide, and an end of audio that lies before the last downbeat.
    std::vector<Beat> beats;
    std::vector<std::size_t> down;
    for (std::size_t i = 0; i < 48; ++i) {
        beats.push_back({static_cast<int64_t>(i <= 16 ? 0 : i) * 500'000, i % 4 == 0, 0.5, 0.5});
        if (i % 4 == 0) down.push_back(i);
    }
    const std::vector<double> e = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    const std::vector<std::size_t> b = {0, 4, 8};
    for (int64_t duration : {int64_t{30'000'000}, int64_t{1'000'000}}) {
        const std::vector<Section> s = rhythm_sections_build(beats, down, e, b, duration);
        for (const Section& x : s) EXPECT_GT(x.end_us, x.start_us) << x.start_us << ".." << x.end_us;
    }
}

}  // namespace

// ---- the store and rhythm_get ----

namespace {

struct Project {
    state::AppState state;
    fs::path dir = fs::temp_directory_path() / ("zuv-rhythm-store-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<uintptr_t>(this)));
    Project() {
        fs::create_directories(dir);
        EXPECT_TRUE(zuv::testing::index_project_place(state, dir));
    }
    ~Project() {
        zuv::testing::index_project_close(state);
        fs::remove_all(dir);
    }
    SQLite::Database& db() { return zuv::testing::index_project_db(state); }
    int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }
};

Rhythm sample_rhythm(std::size_t beats) {
    Rhythm r;
    r.bpm = 128.0;
    for (std::size_t i = 0; i < beats; ++i)
        r.beats.push_back({static_cast<int64_t>(i) * 468'750, i % 4 == 0, 0.5 + 0.01 * i, 0.25});
    r.sections = {{0, 4'000'000, 0.2, "low"}, {4'000'000, 9'000'000, 0.9, "high"}};
    r.drop_us = 4'000'000;
    return r;
}

}  // namespace

TEST(RhythmStore, ResultRoundTripsThroughRhythmGet) {
    Project p;
    const Rhythm r = sample_rhythm(12);
    ASSERT_TRUE(rhythm_store(p.db(), "a_1", r).ok());
    EXPECT_TRUE(*index::analysis_done_check(p.db(), "a_1", index::kRhythm));
    auto reply = rhythm_get_reply(p.state, "a_1");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->dump(), dump(r));
    // The page receives the object with its keys in the fixed order, not sorted.
    zuv::testing::CommandHost host(p.state);
    const std::string sent = host.reply("rhythm_get", {{"assetId", "a_1"}});
    EXPECT_EQ(sent, dump(r));
    EXPECT_EQ(sent.substr(0, 41), R"({"bpm":128.0,"beats":[{"tUs":0,"downbeat")") << sent;

    // A second, shorter result replaces every row; no drop gives null.
    Rhythm shorter = sample_rhythm(9);
    shorter.drop_us.reset();
    shorter.sections.pop_back();
    ASSERT_TRUE(rhythm_store(p.db(), "a_1", shorter).ok());
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM beats WHERE asset_id = 'a_1'"), 9);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM sections WHERE asset_id = 'a_1'"), 1);
    EXPECT_EQ(host.reply("rhythm_get", {{"assetId", "a_1"}}), dump(shorter));
    EXPECT_TRUE((*rhythm_get_reply(p.state, "a_1"))["dropUs"].is_null());
}

TEST(RhythmStore, EmptyUnknownAndClosedAnswers) {
    Project p;
    ASSERT_TRUE(rhythm_store(p.db(), "a_0", Rhythm{}).ok());
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM rhythm WHERE asset_id = 'a_0' AND bpm = 0 AND drop_us IS NULL"), 1);
    EXPECT_TRUE(*index::analysis_done_check(p.db(), "a_0", index::kRhythm));
    EXPECT_TRUE(rhythm_get_reply(p.state, "a_0")->is_null());
    EXPECT_TRUE(rhythm_get_reply(p.state, "never")->is_null());
    EXPECT_EQ(rhythm_json(std::nullopt), "null");

    zuv::testing::CommandHost host(p.state);
    EXPECT_EQ(host.reply("rhythm_get", {{"assetId", "a_0"}}), "null");

    p.state.with_project_slot([](std::optional<state::OpenProject>& slot) { slot.reset(); });
    auto closed = rhythm_get_reply(p.state, "a_0");
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().display(), "No project is open");
    EXPECT_EQ(host.reply("rhythm_get", {{"assetId", "a_0"}}), "err: No project is open");
}

TEST(RhythmStore, ReadsRowsInIdxOrderAndRefusesWrongTypes) {
    Project p;
    p.db().exec("INSERT INTO rhythm VALUES ('a_1', 120, 7)");
    p.db().exec("INSERT INTO beats VALUES ('a_1', 1, 2000, 5, 1, 1), ('a_1', 0, 1000, 0, 0.5, 0)");
    p.db().exec("INSERT INTO sections VALUES ('a_1', 0, 0, 9, 0.5, 'mid')");
    auto r = rhythm_load(p.db(), "a_1");
    ASSERT_TRUE(r.ok() && r->has_value());
    const Rhythm& got = **r;
    ASSERT_EQ(got.beats.size(), 2u);
    EXPECT_EQ(got.beats[0].t_us, 1000);
    EXPECT_TRUE(got.beats[1].downbeat);            // any non-zero integer
    EXPECT_DOUBLE_EQ(got.beats[1].strength, 1.0);  // an integer in a real column
    EXPECT_EQ(got.drop_us, 7);

    p.db().exec("UPDATE beats SET t_us = 2.5 WHERE idx = 1");
    auto bad = rhythm_load(p.db(), "a_1");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Database);
    EXPECT_FALSE(rhythm_get_reply(p.state, "a_1").ok());
}

TEST(RhythmStore, AFailedSectionInsertKeepsThePreviousResultAndMark) {
    Project p;
    ASSERT_TRUE(rhythm_store(p.db(), "a_1", sample_rhythm(10)).ok());
    const int64_t done = p.count("SELECT done_at FROM analysis WHERE asset_id = 'a_1' AND kind = 'rhythm'");
    p.db().exec("CREATE TRIGGER boom BEFORE INSERT ON sections BEGIN SELECT RAISE(ABORT, 'boom'); END");
    auto r = rhythm_store(p.db(), "a_1", sample_rhythm(20));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "database error: boom");
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM beats WHERE asset_id = 'a_1'"), 10);
    EXPECT_EQ(p.count("SELECT done_at FROM analysis WHERE asset_id = 'a_1' AND kind = 'rhythm'"), done);
}
