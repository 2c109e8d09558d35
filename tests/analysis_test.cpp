// Silence and scene analysis: the log parsers and the scene segmentation on hand-written logs, and the
// whole measure on media rendered by FFmpeg with silences and cuts at known times.
#include "analysis/analysis.hpp"
#include "analysis/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace zuv;
using namespace zuv::analysis;

namespace {

using Spans = std::vector<std::pair<int64_t, int64_t>>;

Spans spans(const std::vector<index::Silence>& s) {
    Spans out;
    for (auto& x : s) out.emplace_back(x.start_us, x.end_us);
    return out;
}

}  // namespace

TEST(AnalysisLog, SecondsBecomeRoundedSaturatedMicroseconds) {
    struct Case { double s; int64_t us; };
    const Case cases[] = {
        {1.5, 1'500'000},
        {0.0000005, 1},            // half a microsecond rounds away from zero
        {-0.0000005, -1},
        {0.0000004, 0},
        {2.002, 2'002'000},
        {1e300, std::numeric_limits<int64_t>::max()},
        {-1e300, std::numeric_limits<int64_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
        {std::nan(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(seconds_to_us(c.s), c.us) << c.s;
}

TEST(AnalysisLog, LinesKeysAndNumbers) {
    auto lines = log_lines("a\r\nb\n\nc");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "c");
    EXPECT_TRUE(log_lines("").empty());

    EXPECT_EQ(*key_value("x k= 1 k= 2", "k="), " 1 ");
    EXPECT_FALSE(key_value("nothing", "k=").has_value());
    EXPECT_EQ(*key_token("pts:48 pts_time:2.002  next", "pts_time:"), "2.002");
    EXPECT_EQ(*key_token("pts_time:\xc2\xa0" "3.5\xe2\x80\x83rest", "pts_time:"), "3.5");  // Unicode spaces
    EXPECT_FALSE(key_token("pts_time:   ", "pts_time:").has_value());

    EXPECT_EQ(*parse_double("+1.25"), 1.25);
    EXPECT_EQ(*parse_double("-3"), -3.0);
    EXPECT_TRUE(std::isinf(*parse_double("inf")));
    EXPECT_TRUE(std::isinf(*parse_double("1e400")));
    for (const char* bad : {"", "1.2.3", "abc", "1 2", "--1", "+-1", " 1"}) EXPECT_FALSE(parse_double(bad)) << bad;
    EXPECT_EQ(trim(" \t\xe3\x80\x80x y\xc2\xa0 "), "x y");

    EXPECT_EQ(utf8_lossy("ok\xff" "end"), "ok\xef\xbf\xbd" "end");
    EXPECT_EQ(utf8_lossy("\xc3\xa9"), "\xc3\xa9");
}

TEST(SilencesParse, FollowsTheLogInTimeOrder) {
    const int64_t ten = 10'000'000;
    struct Case { const char* name; std::string log; int64_t duration; Spans want; };
    const std::vector<Case> cases = {
        {"plain", "[silencedetect @ 0x1] silence_start: 1.5\n[silencedetect @ 0x1] silence_end: 2.25 | "
                  "silence_duration: 0.75\r\n", ten, {{1'500'000, 2'250'000}}},
        {"negative start is 0", "silence_start: -0.01\nsilence_end: 0.5 | silence_duration: 0.51", ten,
         {{0, 500'000}}},
        {"open at the end closes at the duration", "silence_start: 9", ten, {{9'000'000, ten}}},
        {"open at or after the duration is dropped", "silence_start: 10", ten, {}},
        {"end not after start is dropped and closes", "silence_start: 2\nsilence_end: 2\nsilence_end: 3", ten, {}},
        {"end beyond the duration is cut", "silence_start: 8\nsilence_end: 12", ten, {{8'000'000, ten}}},
        {"a second start replaces the first", "silence_start: 1\nsilence_start: 3\nsilence_end: 4", ten,
         {{3'000'000, 4'000'000}}},
        {"end without a start is ignored", "silence_end: 4\nsilence_start: 5\nsilence_end: 6", ten,
         {{5'000'000, 6'000'000}}},
        {"unparsable start discards the open one", "silence_start: 1\nsilence_start: x\nsilence_end: 2", ten, {}},
        {"unparsable end closes", "silence_start: 1\nsilence_end: y\nsilence_end: 2", ten, {}},
        // With no known duration every end is cut to 0: nothing that ends after its start remains.
        {"unknown duration stores nothing", "silence_start: 1\nsilence_end: 2\nsilence_start: 3", 0, {}},
        {"empty log", "", ten, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(spans(silences_parse(c.log, c.duration)), c.want) << c.name;
}

TEST(SceneCutsParse, PairsEachTimeWithTheNextScore) {
    const std::string log =
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=0.9\n"                       // before any time
        "[Parsed_metadata_2 @ 0x5] frame:0    pts:48      pts_time:2.002\n"
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=0.876\n"
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=0.5\n"                       // second score: nothing
        "[Parsed_metadata_2 @ 0x5] frame:1    pts:96      pts_time:bad\n"
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=0.7\n"                       // after a bad time: nothing
        "[Parsed_metadata_2 @ 0x5] frame:2    pts:120     pts_time:5\n"
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=oops\n"
        "[Parsed_metadata_2 @ 0x5] frame:3    pts:144     pts_time:6.0\r\n"
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=0.41";
    auto cuts = scene_cuts_parse(log);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0].t_us, 2'002'000);
    EXPECT_DOUBLE_EQ(cuts[0].score, 0.876);
    EXPECT_EQ(cuts[1].t_us, 6'000'000);
    EXPECT_DOUBLE_EQ(cuts[1].score, 0.41);
}

TEST(ScenesFromCuts, KeepsCutsHalfASecondApartAndFromTheEnd) {
    struct Case { const char* name; std::vector<SceneCut> cuts; int64_t end; std::vector<index::Scene> want; };
    const int64_t ten = 10'000'000;
    const std::vector<Case> cases = {
        {"none", {}, ten, {{0, ten, 1.0}}},
        {"too close to 0 and to the kept cut", {{300'000, .4}, {900'000, .5}, {1'200'000, .6}}, ten,
         {{0, 900'000, 1.0}, {900'000, ten, .5}}},
        {"exactly half a second is kept", {{500'000, .4}, {1'000'000, .5}, {ten - 500'000, .6}}, ten,
         {{0, 500'000, 1}, {500'000, 1'000'000, .4}, {1'000'000, ten - 500'000, .5}, {ten - 500'000, ten, .6}}},
        {"a microsecond less is dropped", {{499'999, .4}, {ten - 499'999, .6}}, ten, {{0, ten, 1.0}}},
        {"unknown duration: one empty scene", {{2'000'000, .9}}, 0, {{0, 0, 1.0}}},
    };
    for (const Case& c : cases) {
        auto got = scenes_from_cuts(c.cuts, c.end);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start_us, c.want[i].start_us) << c.name << " " << i;
            EXPECT_EQ(got[i].end_us, c.want[i].end_us) << c.name << " " << i;
            EXPECT_DOUBLE_EQ(got[i].score, c.want[i].score) << c.name << " " << i;
        }
    }
}
