// Shot metrics: the statistics log parser, the measures and best-frame rule on hand-made frames, the
// keyframe names, and a dark, a bright, a flat and a busy shot rendered by FFmpeg and measured for real.
#include "shots/shots.hpp"

#include "analysis_fixture.hpp"
#include "media/pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace zuv;
using namespace zuv::shots;

namespace {

// Builds a frame from the values a case cares about; the defaults are a mid-grey picture with a
// normal luma range, no blur value and no movement. Blur comes third, ahead of the luma bounds,
// because the best-frame cases vary it most.
FrameStats frame(int64_t t_us, double yavg = 128, std::optional<double> blur = std::nullopt, double ylow = 16,
                 double yhigh = 235, double satavg = 40, double ydif = 0) {
    FrameStats f;
    f.t_us = t_us;
    f.yavg = yavg;
    f.ylow = ylow;
    f.yhigh = yhigh;
    f.satavg = satavg;
    f.ydif = ydif;
    f.blur = blur;
    return f;
}

}  // namespace

TEST(FrameStatsParse, EachTimeLineOpensAFrameAndTheStatisticsFillTheLastOne) {
    const std::string log =
        "[Parsed_metadata_4 @ 0x1] lavfi.signalstats.YAVG=99\n"  // before any frame: nothing
        "[Parsed_metadata_4 @ 0x1] frame:0    pts:0       pts_time:0\n"
        "[Parsed_metadata_4 @ 0x1] lavfi.signalstats.YMIN=16\n"
        "[Parsed_metadata_4 @ 0x1] lavfi.signalstats.YLOW=20.5\n"
        "[Parsed_metadata_4 @ 0x1] lavfi.signalstats.YAVG=120.25\n"
        "[Parsed_metadata_4 @ 0x1] lavfi.signalstats.YHIGH=230\n"
        "[Parsed_metadata_4 @ 0x1] lavfi.signalstats.SATAVG=33\n"
        "[Parsed_metadata_4 @ 0x1] lavfi.signalstats.YDIF=bad\n"
        "[Parsed_metadata_4 @ 0x1] lavfi.blur=4.5\r\n"
        "[Parsed_metadata_4 @ 0x1] frame:1    pts:1       pts_time:nope\n"  // ignored: stats go to frame 0
        "[Parsed_metadata_4 @ 0x1] lavfi.signalstats.YDIF=3\n"
        "[Parsed_metadata_4 @ 0x1] frame:2    pts:2       pts_time:0.5\n"
        "[Parsed_metadata_4 @ 0x1] lavfi.signalstats.YAVG=10";
    // Traces the log above: the YAVG=99 before the first frame line is dropped, and frame:1 has an
    // unreadable time, so it opens no frame and two remain. The last line has no newline and must
    // still be read.
    auto frames = frame_stats_parse(log);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].t_us, 0);
    EXPECT_DOUBLE_EQ(frames[0].yavg, 120.25);
    EXPECT_DOUBLE_EQ(frames[0].ylow, 20.5);
    EXPECT_DOUBLE_EQ(frames[0].yhigh, 230);
    EXPECT_DOUBLE_EQ(frames[0].satavg, 33);
    // YDIF=bad set nothing usable; the 3 comes from the line after the unreadable frame:1, which
    // still belongs to frame 0.
    EXPECT_DOUBLE_EQ(frames[0].ydif, 3);
    // The log line ends in \r\n, so the carriage return must not spoil the number.
    EXPECT_EQ(frames[0].blur, 4.5);
    EXPECT_EQ(frames[1].t_us, 500'000);
    EXPECT_DOUBLE_EQ(frames[1].yavg, 10);
    EXPECT_FALSE(frames[1].blur.has_value());
}

TEST(ShotMetrics, MeasuresOverTheSceneFrames) {
    // Three frames inside [0, 2 s), one outside; blur on two of them only.
    std::vector<FrameStats> frames = {frame(0, 100, 2.0, 10, 210, 40, 50),
                                      frame(500'000, 200, std::nullopt, 10, 210, 80, 10),
                                      frame(1'000'000, 300, 6.0, 0, 255, 120, 30), frame(2'000'000, 0)};
    // The end of a scene is exclusive: the black frame at exactly 2 s belongs to the next scene.
    // Counted here, it would pull the mean brightness from 200 down to 150.
    auto m = shot_metrics(frames, 0, 2'000'000);
    ASSERT_TRUE(m);
    // The first frame's difference of 50 is measured against the picture before the scene, so it
    // would count the cut as movement. The other two average 20, which over the divisor 20 gives
    // 1.0.
    EXPECT_DOUBLE_EQ(m->motion, (10.0 + 30.0) / 2 / 20);  // the first frame's ydif does not count
    EXPECT_DOUBLE_EQ(m->brightness, 200.0 / 255);
    // The spread is yhigh minus ylow per frame, here 200, 200 and 255, averaged and scaled by 255
    // to about 0.856.
    EXPECT_DOUBLE_EQ(m->contrast, (200.0 + 200 + 255) / 3 / 255);
    EXPECT_DOUBLE_EQ(m->colorfulness, 1.0);            // 80 / 80
    // The blur mean is (2 + 6) / 2 = 4, giving 0.8; the scale is inverted, since less blur means
    // sharper. Taking the missing value as 0 would give a mean of 2.67 and a wrong 0.93.
    EXPECT_DOUBLE_EQ(*m->sharpness, (12 - 4.0) / 10);  // mean of the frames that have a blur value
    EXPECT_FALSE(shot_metrics({}, 0, 10).has_value());

    auto bright = shot_metrics({frame(0, 300)}, 0, 1'000'000);
    EXPECT_DOUBLE_EQ(bright->brightness, 1.0);  // clamped, while its exposure score goes negative
    // A lone frame is also the first one, so no difference is left to average and motion falls
    // back to 0 instead of dividing by zero.
    EXPECT_DOUBLE_EQ(bright->motion, 0.0);
    EXPECT_FALSE(bright->sharpness.has_value());
}

// The best frame is the highest scoring one in the scene with a margin cut off at both ends; if
// that window holds no frame, the whole scene is searched, and if the scene holds none, the frame
// nearest its midpoint is taken. Ties go opposite ways: the later frame wins on equal score, the
// earlier one on equal distance.
TEST(ShotMetrics, BestFrameRule) {
    struct Case {
        const char* name;
        std::vector<FrameStats> frames;
        int64_t start, end, best;
    };
    const int64_t ten = 10'000'000;
    // In the first case the two frames outside the window have blur 0 and would win if they were
    // let in. Of the two inside, blur 8 beats blur 9, so the answer of 1.5 s also proves that the
    // lower edge belongs to the window.
    const std::vector<Case> cases = {
        // margin 1.5 s: 1.5 s and 8.5 s are in the window, 1.25 s and 8.75 s are not
        {"window edges",
         {frame(1'250'000, 128, 0.0), frame(1'500'000, 128, 8.0), frame(8'500'000, 128, 9.0),
          frame(8'750'000, 128, 0.0)},
         0,
         ten,
         1'500'000},
        {"later of equal scores", {frame(2'000'000), frame(5'000'000), frame(6'000'000, 0)}, 0, ten, 5'000'000},
        {"nothing in the window: best of all", {frame(500'000, 20), frame(9'700'000, 128)}, 0, ten, 9'700'000},
        {"one frame, outside the window", {frame(100'000, 0)}, 0, ten, 100'000},
        // no frame inside [4 s, 6 s): the one nearest the midpoint 5 s, the earlier of two equally near
        {"no frame in the scene",
         {frame(3'000'000), frame(7'000'000), frame(9'000'000)},
         4'000'000,
         6'000'000,
         3'000'000},
    };
    // In the last case the midpoint is 5 s, so the frames at 3 s and 7 s are both 2 s away and the
    // earlier is taken; the one at 9 s is 4 s away.
    for (const Case& c : cases) {
        auto m = shot_metrics(c.frames, c.start, c.end);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->best_us, c.best) << c.name;
    }
    // The nearest frame stands in for a scene without frames, but its ydif of 99 must not be read
    // as movement in that scene.
    auto outside =
        shot_metrics({frame(3'000'000, 128, std::nullopt, 16, 235, 40, 99), frame(7'000'000)}, 4'000'000, 6'000'000);
    EXPECT_DOUBLE_EQ(outside->motion, 0.0);
}

TEST(ShotMetrics, NeutralMeasuresWithoutAnyFrame) {
    // With no frames at all there is still one entry per scene, in scene order, so the caller can
    // pair the two lists by index.
    auto all = shot_metrics_all({{0, 3'000'001, 1.0}, {3'000'001, 9'000'000, .5}}, {});
    ASSERT_EQ(all.size(), 2u);
    for (const ShotMetrics& m : all) {
        // Sharpness stays unset instead of taking a middle value, so "not measured" can be told
        // from a measured one.
        EXPECT_FALSE(m.sharpness);
        EXPECT_EQ(m.motion, 0);
        EXPECT_EQ(m.brightness, 0.5);
        EXPECT_EQ(m.contrast, 0.5);
        EXPECT_EQ(m.colorfulness, 0.5);
    }
    // Without frames the best time is the midpoint in whole microseconds, rounded down: (0 +
    // 3000001) / 2 gives 1500000, and (3000001 + 9000000) / 2 gives 6000000.
    EXPECT_EQ(all[0].best_us, 1'500'000);
    EXPECT_EQ(all[1].best_us, 6'000'000);
}

TEST(ShotKeyframes, NamesSeekTimesAndArguments) {
    EXPECT_EQ(keyframe_path("/p/thumbs", "a_0", 3), std::filesystem::path("/p/thumbs/a_0_shot003.jpg"));
    // Three digits is a minimum width, not a limit: index 3 becomes 003, while 1234 keeps its four
    // digits.
    EXPECT_EQ(keyframe_path("/p/thumbs", "a_0", 1234).filename(), "a_0_shot1234.jpg");
    struct Case {
        int64_t us;
        const char* text;
    };
    // Microseconds are rounded to the nearest millisecond with halves going up: 499 gives 0.000
    // and 500 gives 0.001. The text stays in plain seconds, so 59999999 becomes 60.000 with no
    // carry into minutes.
    for (const Case& c : {Case{12'345'678, "12.346"}, Case{0, "0.000"}, Case{499, "0.000"}, Case{500, "0.001"},
                          Case{59'999'999, "60.000"}})
        EXPECT_EQ(seek_time_text(c.us), c.text) << c.us;
    // The whole list is compared because FFmpeg applies options by position: -ss and the two
    // whitelists must stand before -i to act on the input, where -ss seeks before decoding. A
    // height of -2 keeps the aspect ratio and an even number, and -update 1 writes one image to a
    // name without a number pattern.
    auto args = keyframe_args(zuv::process::Input("/in.mp4", "mov"), 1'000, "/p/thumbs/a_0_shot000.part.jpg");
    EXPECT_EQ(args, (std::vector<std::string>{"-hide_banner",
                                              "-nostdin",
                                              "-v",
                                              "error",
                                              "-y",
                                              "-threads",
                                              "1",
                                              "-ss",
                                              "0.001",
                                              "-protocol_whitelist",
                                              "file",
                                              "-format_whitelist",
                                              "mov",
                                              "-i",
                                              "/in.mp4",
                                              "-frames:v",
                                              "1",
                                              "-vf",
                                              "scale=384:-2",
                                              "-q:v",
                                              "4",
                                              "-f",
                                              "image2",
                                              "-update",
                                              "1",
                                              "/p/thumbs/a_0_shot000.part.jpg"}));
    // Only the message about the missing blurdetect filter counts; an ordinary decoding failure
    // must not be mistaken for an FFmpeg built without it.
    EXPECT_TRUE(blur_unavailable("[AVFilterGraph @ 0x1] No such filter: 'blurdetect'"));
    EXPECT_FALSE(blur_unavailable("Invalid data found when processing input"));
    // With false the chain leaves blurdetect out. metadata=print at its end writes the lines that
    // frame_stats_parse reads. Index 11 is the position of the filter text, so an argument added
    // before it shifts this check.
    EXPECT_EQ(shot_stats_args(zuv::process::Input("/v.mp4", "mov"), false)[11],
              "fps=4,scale=320:-2,signalstats,metadata=print");
}

// ---- the shot step on a rendered video ----

TEST(ShotStep, DarkBrightFlatAndBusyShotsRankAsExpected) {
    zuv::testing::ProjectFixture p("shots");
    const std::filesystem::path video = p.root / "four.mp4";
    // 1 s each at 25 fps: a dark shot, a bright one, a flat mid-grey one and a busy moving test pattern.
    zuv::testing::render(
        "-f lavfi -i color=c=0x101010:s=192x108:r=25:d=1 -f lavfi -i color=c=0xe8e8e8:s=192x108:r=25:d=1 "
        "-f lavfi -i color=c=0x808080:s=192x108:r=25:d=1 -f lavfi -i testsrc2=s=192x108:r=25:d=1 "
        "-filter_complex \"[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0,format=yuv420p\" -c:v libx264 -preset ultrafast '" +
        video.string() + "'");
    // The step takes its shots from the stored scenes, so they must be saved first. Their bounds
    // fall exactly on the cuts of the rendered video.
    ASSERT_TRUE(
        index::scenes_save(
            p.db(), "v_1",
            {{0, 1'000'000, 1}, {1'000'000, 2'000'000, .9}, {2'000'000, 3'000'000, .9}, {3'000'000, 4'000'000, .9}})
            .ok());
    media::PrepareRequest req;
    req.asset_id = "v_1";
    req.kind = "video";
    req.duration_us = 4'000'000;
    // Kept in a variable because the same input is used again at the end, after the scenes have
    // changed.
    media::AnalysisInput in{p.state, p.root, req, zuv::process::Input(video, "mov"), {}};
    auto count = zuv::testing::run_sync(media::analysis_shots(in));
    ASSERT_TRUE(count.ok()) << count.error().display();
    // The count is an optional inside the result; value_or turns "nothing measured" into 0, so the
    // check fails cleanly instead of reading an empty optional.
    EXPECT_EQ(count->value_or(0), 4u);
    EXPECT_TRUE(p.marked("v_1", index::kShots));

    struct Row {
        double motion, brightness, contrast, colorfulness;
        int64_t best;
        std::string keyframe;
    };
    std::vector<Row> rows;
    SQLite::Statement q(p.db(),
                        "SELECT motion, brightness, contrast, colorfulness, best_us, keyframe FROM shots "
                        "WHERE asset_id = 'v_1' ORDER BY idx");
    // Columns are read by position, so the SELECT list and the fields of Row must keep the same
    // order. Sorting by idx makes rows[i] the shot of scene i.
    while (q.executeStep())
        rows.push_back({q.getColumn(0).getDouble(), q.getColumn(1).getDouble(), q.getColumn(2).getDouble(),
                        q.getColumn(3).getDouble(), q.getColumn(4).getInt64(), q.getColumn(5).getString()});
    ASSERT_EQ(rows.size(), 4u);
    const Row &dark = rows[0], &bright = rows[1], &flat = rows[2], &busy = rows[3];
    EXPECT_LT(dark.brightness, flat.brightness);
    EXPECT_LT(flat.brightness, bright.brightness);
    // Grey 0x10 is 16 of 255, which video-range luma stores as about 30, or 0.12; the bright 0xe8
    // lands near 215, or 0.84. Both limits leave room for encoding loss.
    EXPECT_LT(dark.brightness, 0.15);
    EXPECT_GT(bright.brightness, 0.8);
    // The three plain colours have no spread, colour or movement to speak of, so the test pattern
    // must lead in these measures. Comparing shots instead of fixing values keeps the test
    // independent of small encoder differences.
    for (const Row* r : {&dark, &bright, &flat}) {
        EXPECT_LT(r->contrast, busy.contrast);
        EXPECT_LT(r->colorfulness, busy.colorfulness);
        EXPECT_LT(r->motion, busy.motion);
    }
    EXPECT_LT(flat.contrast, 0.05);
    EXPECT_GT(busy.contrast, 0.5);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Scene i covers the second from i to i + 1, so a best time outside it would mean that
        // frames were credited to the wrong shot.
        EXPECT_GE(rows[i].best, static_cast<int64_t>(i) * 1'000'000) << i;
        EXPECT_LT(rows[i].best, static_cast<int64_t>(i + 1) * 1'000'000) << i;
        EXPECT_EQ(rows[i].keyframe, keyframe_path(p.root / "thumbs", "v_1", i).string());
        // file_size throws if the file is missing, so this covers both existence and content.
        EXPECT_GT(std::filesystem::file_size(rows[i].keyframe), 0u);
    }
    // No part file may remain beside the finished keyframe.
    EXPECT_FALSE(std::filesystem::exists(part_path(keyframe_path(p.root / "thumbs", "v_1", 0))));

    // New scenes take the shots away; with no stored scenes the step measures nothing and marks nothing.
    ASSERT_TRUE(index::scenes_save(p.db(), "v_1", {{0, 0, 1.0}}).ok());
    // Saving scenes must also clear the mark, or the old shots would pass as up to date for the
    // new cuts.
    EXPECT_FALSE(p.marked("v_1", index::kShots));
    auto skipped = zuv::testing::run_sync(media::analysis_shots(in));
    ASSERT_TRUE(skipped.ok());
    // An ok result with an empty optional says the step was skipped, which differs from an error
    // and from a count of 0.
    EXPECT_FALSE(skipped->has_value());
    EXPECT_FALSE(p.marked("v_1", index::kShots));
}
