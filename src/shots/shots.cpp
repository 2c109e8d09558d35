/*
 * Builds the FFmpeg arguments for the statistics and keyframe runs, and turns the statistics log
 * into measures for each shot. The log goes through frame_stats_parse into one list of frames in
 * log order; shot_metrics_all then cuts that list by scene and lets shot_metrics average each part
 * and choose its best frame. That frame's time, best_us, is what seek_time_text later writes into
 * the keyframe run's seek. Times are whole microseconds, and sums of them are widened to 128 bits
 * so that extreme values cannot overflow.
 */
#include "shots/shots.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/log.hpp"

namespace zuv::shots {

using analysis::key_token;
using analysis::key_value;
using analysis::parse_double;
using analysis::trim;

// metadata=print comes last because it logs what the filters before it attached to the frame. The
// height of -2 keeps the picture's proportions and rounds to an even number.
std::string shot_stats_filter(bool with_blur) {
    return with_blur ? "fps=4,scale=320:-2,signalstats,blurdetect=block_width=32:block_height=32,metadata=print"
                     : "fps=4,scale=320:-2,signalstats,metadata=print";
}

std::vector<std::string> shot_stats_args(const process::Input& input, bool with_blur) {
    std::vector<std::string> a{"-hide_banner", "-nostdin", "-nostats"};
    auto in = input.args();
    a.insert(a.end(), in.begin(), in.end());
    a.insert(a.end(), {"-an", "-vf", shot_stats_filter(with_blur), "-f", "null", "-"});
    return a;
}

bool blur_unavailable(std::string_view failure_text) {
    return failure_text.find("blurdetect") != std::string_view::npos ||
           failure_text.find("No such filter") != std::string_view::npos;
}

// A line with a time opens a frame, and the value lines after it fill that frame until the next
// time line. Values that were not logged keep their defaults, and blur stays empty, which the
// scoring tells apart from a measured 0.
std::vector<FrameStats> frame_stats_parse(std::string_view log) {
    struct Key {
        std::string_view key;
        void (*set)(FrameStats&, double);
    };
    static const Key keys[] = {
        {"lavfi.signalstats.YAVG=", [](FrameStats& f, double v) { f.yavg = v; }},
        {"lavfi.signalstats.YLOW=", [](FrameStats& f, double v) { f.ylow = v; }},
        {"lavfi.signalstats.YHIGH=", [](FrameStats& f, double v) { f.yhigh = v; }},
        {"lavfi.signalstats.SATAVG=", [](FrameStats& f, double v) { f.satavg = v; }},
        {"lavfi.signalstats.YDIF=", [](FrameStats& f, double v) { f.ydif = v; }},
        {"lavfi.blur=", [](FrameStats& f, double v) { f.blur = v; }},
    };
    std::vector<FrameStats> frames;
    for (std::string_view line : analysis::log_lines(log)) {
        if (line.find("pts_time:") != std::string_view::npos) {
            if (auto token = key_token(line, "pts_time:"))
                if (auto t = parse_double(trim(*token))) {
                    FrameStats f;
                    f.t_us = analysis::seconds_to_us(*t);
                    frames.push_back(f);
                }
            continue;
        }
        // Values logged before the first time line belong to no frame.
        if (frames.empty()) continue;
        for (const Key& k : keys) {
            auto v = key_value(line, k.key);
            if (!v) continue;
            if (auto d = parse_double(trim(*v))) {
                k.set(frames.back(), *d);
                break;
            }
        }
    }
    return frames;
}

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }  // a NaN stays NaN

// The weights add up to 1: 0.6 sharpness, 0.25 exposure, 0.15 contrast. Blur of 2 or less earns
// the full 0.6 and 12 or more earns nothing; an unmeasured frame gets 0.3, the same as blur 7.
// Exposure peaks at a mean luma of 127.5 and falls to 0 at 0 and 255.
double frame_score(const FrameStats& f) {
    const double sharp = f.blur ? 0.6 * clamp01((12.0 - *f.blur) / 10.0) : 0.3;
    const double exposure = 0.25 * (1.0 - 2.0 * std::abs(f.yavg / 255.0 - 0.5));
    const double contrast = 0.15 * clamp01((f.yhigh - f.ylow) / 255.0);
    return (exposure + sharp) + contrast;
}

int64_t midpoint(int64_t a, int64_t b) {
    return static_cast<int64_t>((static_cast<__int128>(a) + b) / 2);  // toward zero
}

}  // namespace

std::optional<ShotMetrics> shot_metrics(const std::vector<FrameStats>& frames, int64_t start_us, int64_t end_us) {
    if (frames.empty()) return std::nullopt;
    std::vector<const FrameStats*> sel;
    for (const FrameStats& f : frames)
        if (start_us <= f.t_us && f.t_us < end_us) sel.push_back(&f);
    // A shot shorter than the sampling step can fall between two samples. It borrows the nearest
    // frame, the earlier in the list when two are equally near, so sel is never empty below.
    if (sel.empty()) {
        const __int128 mid = midpoint(start_us, end_us);
        const FrameStats* nearest = nullptr;
        __int128 best = 0;
        for (const FrameStats& f : frames) {
            __int128 d = static_cast<__int128>(f.t_us) - mid;
            if (d < 0) d = -d;
            if (!nearest || d < best) {
                nearest = &f;
                best = d;
            }
        }
        sel.push_back(nearest);
    }

    const double n = static_cast<double>(sel.size());
    double ydif = 0, yavg = 0, range = 0, sat = 0, blur = 0;
    std::size_t blurred = 0;
    for (std::size_t i = 0; i < sel.size(); ++i) {
        const FrameStats& f = *sel[i];
        // YDIF is the difference from the previous frame, so the first frame's value would measure
        // the cut into the shot. Values 90, 4, 6 give (4 + 6) / 2 / 20 = 0.25 motion.
        if (i > 0) ydif += f.ydif;
        yavg += f.yavg;
        range += f.yhigh - f.ylow;
        sat += f.satavg;
        if (f.blur) {
            blur += *f.blur;
            ++blurred;
        }
    }
    ShotMetrics m;
    m.motion = sel.size() > 1 ? clamp01(ydif / (n - 1) / 20.0) : 0.0;
    m.brightness = clamp01(yavg / n / 255.0);
    m.contrast = clamp01(range / n / 255.0);
    m.colorfulness = clamp01(sat / n / 80.0);
    // Averaged over the frames that have a blur value, not over all of them; without one,
    // sharpness stays empty. A mean blur of 5 gives 0.7.
    if (blurred > 0) m.sharpness = clamp01((12.0 - blur / static_cast<double>(blurred)) / 10.0);

    // Keeps the best frame 15% away from both cuts: a shot from 0 to 2000000 is searched from
    // 300000 to 1700000, both ends included.
    const int64_t margin = static_cast<int64_t>((static_cast<__int128>(end_us) - start_us) * 15 / 100);
    const __int128 lo = static_cast<__int128>(start_us) + margin;
    const __int128 hi = static_cast<__int128>(end_us) - margin;
    auto pick = [&](bool in_window) -> const FrameStats* {
        const FrameStats* best = nullptr;
        double best_score = 0;
        for (const FrameStats* f : sel) {
            if (in_window && (f->t_us < lo || f->t_us > hi)) continue;
            const double s = frame_score(*f);
            if (!best || s >= best_score) {  // the last of equal scores wins
                best = f;
                best_score = s;
            }
        }
        return best;
    };
    const FrameStats* best = pick(true);
    // The window can be empty, for instance when the only frame was borrowed from outside the
    // shot. The second search takes any selected frame, so best is not null after it.
    if (!best) best = pick(false);
    m.best_us = best->t_us;
    return m;
}

std::vector<ShotMetrics> shot_metrics_all(const std::vector<analysis::Scene>& scenes,
                                          const std::vector<FrameStats>& frames) {
    std::vector<ShotMetrics> out;
    out.reserve(scenes.size());
    for (const analysis::Scene& s : scenes) {
        if (auto m = shot_metrics(frames, s.start_us, s.end_us)) {
            out.push_back(*m);
        } else {
            // Reached only when the list of frames is empty, so either every scene is neutral or
            // none is. Motion stays 0 and sharpness stays empty.
            ShotMetrics neutral;
            neutral.brightness = neutral.contrast = neutral.colorfulness = 0.5;
            neutral.best_us = midpoint(s.start_us, s.end_us);
            out.push_back(neutral);
        }
    }
    return out;
}

std::filesystem::path keyframe_path(const std::filesystem::path& thumbs, const std::string& asset_id,
                                    std::size_t position) {
    char digits[32];
    // Three digits are a minimum: 7 becomes 007 and 1000 stays 1000.
    std::snprintf(digits, sizeof digits, "%03zu", position);
    return thumbs / (asset_id + "_shot" + digits + ".jpg");
}

std::string seek_time_text(int64_t best_us) {
    // Milliseconds rounded half away from zero, in 128 bits so that no time overflows.
    __int128 us = best_us;
    // The sign is taken off first so that rounding is symmetric: -1500500 becomes 1501 ms and
    // prints as -1.501. A value that rounds to zero, such as -400, prints 0.000 without a sign.
    const bool negative = us < 0;
    if (negative) us = -us;
    const __int128 ms = (us + 500) / 1000;
    const auto whole = static_cast<unsigned long long>(ms / 1000);
    const auto frac = static_cast<unsigned>(ms % 1000);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%llu.%03u", negative && ms != 0 ? "-" : "", whole, frac);
    return buf;
}

std::vector<std::string> keyframe_args(const process::Input& input, int64_t best_us,
                                       const std::filesystem::path& temp_out) {
    // One decoding thread: the proxy's short picture groups leave few frames before the seek (the same picture).
    std::vector<std::string> a{"-hide_banner",         "-nostdin", "-v", "error", "-y", "-threads", "1", "-ss",
                               seek_time_text(best_us)};
    // FFmpeg applies options to the file that follows them, so the seek must stand before the
    // input and the picture options between the input and the output path.
    auto in = input.args();
    a.insert(a.end(), in.begin(), in.end());
    a.insert(a.end(), {"-frames:v", "1", "-vf", "scale=384:-2", "-q:v", "4", "-f", "image2"});
    a.insert(a.end(), process::kOnePictureOutput.begin(), process::kOnePictureOutput.end());
    a.push_back(analysis::path_text(temp_out));
    return a;
}

}  // namespace zuv::shots
