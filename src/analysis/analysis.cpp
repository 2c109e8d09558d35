/*
 * Turns the text of FFmpeg's filter logs into silence intervals and scenes. Each parser goes
 * through the log once, remembering a start or a time until the line that completes it arrives;
 * numbers that cannot be read are passed over without an error. The cuts that scene_cuts_parse
 * finds are the input of scenes_from_cuts.
 */
#include "analysis/analysis.hpp"

#include <algorithm>

#include "analysis/log.hpp"

namespace zuv::analysis {

std::vector<Silence> silences_parse(std::string_view log, int64_t duration_us) {
    std::vector<Silence> out;
    bool open = false;
    int64_t start = 0;
    for (std::string_view line : log_lines(log)) {
        if (auto v = key_value(line, "silence_start:")) {
            if (auto s = parse_double(trim(*v))) {
                start = std::max<int64_t>(seconds_to_us(*s), 0);
                open = true;
            } else {
                // An unreadable start also drops an earlier open one, so the next end is not
                // paired with the wrong start.
                open = false;
            }
        } else if (auto v = key_value(line, "silence_end:")) {
            std::string_view text = *v;
            // The end's line goes on with the silence's length after a bar, which must go before
            // the number is parsed.
            if (std::size_t bar = text.find('|'); bar != std::string_view::npos) text = text.substr(0, bar);
            if (auto e = parse_double(trim(text))) {
                const int64_t end = seconds_to_us(*e);
                const int64_t kept_end = std::min(end, duration_us);
                // The cut to the duration can leave an empty interval (an unknown duration of 0, say).
                if (open && kept_end > start) out.push_back({start, kept_end});
            }
            // Cleared even when the end was unreadable; otherwise the silence would run on to
            // duration_us below.
            open = false;
        }
    }
    if (open && start < duration_us) out.push_back({start, duration_us});
    return out;
}

std::vector<SceneCut> scene_cuts_parse(std::string_view log) {
    std::vector<SceneCut> out;
    bool pending = false;
    int64_t t_us = 0;
    for (std::string_view line : log_lines(log)) {
        if (line.find("pts_time:") != std::string_view::npos) {
            // A time without a score is forgotten here, so a score pairs only with the latest time
            // line.
            pending = false;
            if (auto token = key_token(line, "pts_time:")) {
                if (auto t = parse_double(trim(*token))) {
                    t_us = seconds_to_us(*t);
                    pending = true;
                }
            }
        } else if (auto v = key_value(line, "lavfi.scene_score=")) {
            auto score = parse_double(trim(*v));
            if (pending && score) out.push_back({t_us, *score});
            pending = false;
        }
    }
    return out;
}

std::vector<Scene> scenes_from_cuts(const std::vector<SceneCut>& cuts, int64_t end_us) {
    // This entry at 0 keeps back() valid and makes the first cut obey the shortest length too.
    std::vector<SceneCut> kept{{0, 1.0}};
    for (const SceneCut& c : cuts) {
        // Differences in 128 bits: times come from the log and may sit at the ends of the range.
        const __int128 to_end = static_cast<__int128>(end_us) - c.t_us;
        const __int128 from_last = static_cast<__int128>(c.t_us) - kept.back().t_us;
        // With an end of 10 s, cuts at 0.3, 2.0, 2.4 and 9.8 s leave only 2.0, giving scenes 0 to
        // 2 and 2 to 10. A cut earlier than the last kept one has a negative distance and is
        // dropped as well.
        if (to_end < kShortestSceneUs || from_last < kShortestSceneUs) continue;
        kept.push_back(c);
    }
    std::vector<Scene> scenes;
    scenes.reserve(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const int64_t end = k + 1 < kept.size() ? kept[k + 1].t_us : end_us;
        scenes.push_back({kept[k].t_us, end, kept[k].score});
    }
    return scenes;
}

}  // namespace zuv::analysis
