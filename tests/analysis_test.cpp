// Silence and scene analysis: the log parsers and the scene segmentation on hand-written logs, and the
// whole measure on media rendered by FFmpeg with silences and cuts at known times.
#include "analysis/analysis.hpp"
#include "analysis/log.hpp"
#include "analysis_fixture.hpp"
#include "media/pipeline.hpp"
#include "media/steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace zuv;
using namespace zuv::analysis;
namespace fs = std::filesystem;

namespace {

using Spans = std::vector<std::pair<int64_t, int64_t>>;

// Reduces the records to start and end pairs, so that a whole list can be compared with one == and
// printed on failure.
Spans spans(const std::vector<index::Silence>& s) {
    Spans out;
    for (auto& x : s) out.emplace_back(x.start_us, x.end_us);
    return out;
}

}  // namespace

TEST(AnalysisLog, SecondsBecomeRoundedSaturatedMicroseconds) {
    struct Case {
        double s;
        int64_t us;
    };
    // 1e300 seconds is still a finite double after scaling, but far outside int64_t, where a plain
    // cast is undefined; the extremes of the type are expected instead. NaN has no nearest value
    // and becomes 0.
    const Case cases[] = {
        {1.5, 1'500'000},
        {0.0000005, 1},  // half a microsecond rounds away from zero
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
    // "\r\n" and "\n" both end a line, the blank line between b and c is kept, and the last line
    // needs no newline, which makes four. An empty text has no lines at all, not one empty line.
    auto lines = log_lines("a\r\nb\n\nc");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "c");
    EXPECT_TRUE(log_lines("").empty());

    // The value runs from the first key to the next occurrence of the same key and keeps its
    // surrounding spaces.
    EXPECT_EQ(*key_value("x k= 1 k= 2", "k="), " 1 ");
    EXPECT_FALSE(key_value("nothing", "k=").has_value());
    // Unlike key_value, key_token skips leading spaces and stops at the next one.
    EXPECT_EQ(*key_token("pts:48 pts_time:2.002  next", "pts_time:"), "2.002");
    // The bytes are a no-break space before the number and an em space after it, in UTF-8. The
    // literal is split because "\xa0" directly followed by "3" would be read as one longer hex
    // escape.
    EXPECT_EQ(*key_token("pts_time:\xc2\xa0"
                         "3.5\xe2\x80\x83rest",
                         "pts_time:"),
              "3.5");  // Unicode spaces
    // Only spaces after the key gives no token, rather than an empty one.
    EXPECT_FALSE(key_token("pts_time:   ", "pts_time:").has_value());

    EXPECT_EQ(*parse_double("+1.25"), 1.25);
    EXPECT_EQ(*parse_double("-3"), -3.0);
    EXPECT_TRUE(std::isinf(*parse_double("inf")));
    // A number too large for a double becomes infinity instead of failing, and seconds_to_us then
    // saturates it.
    EXPECT_TRUE(std::isinf(*parse_double("1e400")));
    // The whole text has to be the number: at most one sign, with no spaces and nothing left over.
    for (const char* bad : {"", "1.2.3", "abc", "1 2", "--1", "+-1", " 1"}) EXPECT_FALSE(parse_double(bad)) << bad;
    // An ideographic space leads and a no-break space trails among the plain ones; the space
    // between x and y is inside the text and stays.
    EXPECT_EQ(trim(" \t\xe3\x80\x80x y\xc2\xa0 "), "x y");

    // The byte 0xff can't occur in UTF-8, so it is replaced by U+FFFD, whose encoding is the three
    // bytes expected here.
    EXPECT_EQ(path_text("/media/ok\xff.mp4"), "/media/ok\xef\xbf\xbd.mp4");
}

TEST(SilencesParse, FollowsTheLogInTimeOrder) {
    const int64_t ten = 10'000'000;
    struct Case {
        const char* name;
        std::string log;
        int64_t duration;
        Spans want;
    };
    // At most one silence is open at a time, and any end line closes it, even when the pair is
    // dropped. In "start 2, end 2, end 3" the first end yields nothing because it is not after the
    // start, and the second finds nothing open. With start 8 and end 12 in 10 s, the end is cut to
    // 10 and the span 8 to 10 remains.
    const std::vector<Case> cases = {
        {"plain",
         "[silencedetect @ 0x1] silence_start: 1.5\n[silencedetect @ 0x1] silence_end: 2.25 | "
         "silence_duration: 0.75\r\n",
         ten,
         {{1'500'000, 2'250'000}}},
        {"negative start is 0", "silence_start: -0.01\nsilence_end: 0.5 | silence_duration: 0.51", ten, {{0, 500'000}}},
        {"open at the end closes at the duration", "silence_start: 9", ten, {{9'000'000, ten}}},
        {"open at or after the duration is dropped", "silence_start: 10", ten, {}},
        {"end not after start is dropped and closes", "silence_start: 2\nsilence_end: 2\nsilence_end: 3", ten, {}},
        {"end beyond the duration is cut", "silence_start: 8\nsilence_end: 12", ten, {{8'000'000, ten}}},
        {"a second start replaces the first",
         "silence_start: 1\nsilence_start: 3\nsilence_end: 4",
         ten,
         {{3'000'000, 4'000'000}}},
        {"end without a start is ignored",
         "silence_end: 4\nsilence_start: 5\nsilence_end: 6",
         ten,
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
    // A time waits for one score and is used up by it. Of the four frames, frame 1 has no readable
    // time and frame 2 no readable score, so only 2.002 with 0.876 and 6.0 with 0.41 make cuts.
    // The final line has no newline and must still count.
    const std::string log =
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=0.9\n"  // before any time
        "[Parsed_metadata_2 @ 0x5] frame:0    pts:48      pts_time:2.002\n"
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=0.876\n"
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=0.5\n"  // second score: nothing
        "[Parsed_metadata_2 @ 0x5] frame:1    pts:96      pts_time:bad\n"
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=0.7\n"  // after a bad time: nothing
        "[Parsed_metadata_2 @ 0x5] frame:2    pts:120     pts_time:5\n"
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=oops\n"
        "[Parsed_metadata_2 @ 0x5] frame:3    pts:144     pts_time:6.0\r\n"
        "[Parsed_metadata_2 @ 0x5] lavfi.scene_score=0.41";
    auto cuts = scene_cuts_parse(log);
    // Asserted, not expected: the lines below index into the result.
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0].t_us, 2'002'000);
    EXPECT_DOUBLE_EQ(cuts[0].score, 0.876);
    EXPECT_EQ(cuts[1].t_us, 6'000'000);
    EXPECT_DOUBLE_EQ(cuts[1].score, 0.41);
}

TEST(ScenesFromCuts, KeepsCutsHalfASecondApartAndFromTheEnd) {
    struct Case {
        const char* name;
        std::vector<SceneCut> cuts;
        int64_t end;
        std::vector<index::Scene> want;
    };
    const int64_t ten = 10'000'000;
    // A scene carries the score of the cut that opens it, and the first one gets 1.0. In the
    // second case 300,000 is under 500,000 from the start, 900,000 is kept, and 1,200,000 is only
    // 300,000 after it; two scenes remain, the second with .5.
    const std::vector<Case> cases = {
        {"none", {}, ten, {{0, ten, 1.0}}},
        {"too close to 0 and to the kept cut",
         {{300'000, .4}, {900'000, .5}, {1'200'000, .6}},
         ten,
         {{0, 900'000, 1.0}, {900'000, ten, .5}}},
        {"exactly half a second is kept",
         {{500'000, .4}, {1'000'000, .5}, {ten - 500'000, .6}},
         ten,
         {{0, 500'000, 1}, {500'000, 1'000'000, .4}, {1'000'000, ten - 500'000, .5}, {ten - 500'000, ten, .6}}},
        {"a microsecond less is dropped", {{499'999, .4}, {ten - 499'999, .6}}, ten, {{0, ten, 1.0}}},
        {"unknown duration: one empty scene", {{2'000'000, .9}}, 0, {{0, 0, 1.0}}},
    };
    for (const Case& c : cases) {
        auto got = scenes_from_cuts(c.cuts, c.end);
        // Must hold before the loop, which indexes `want` by the size of `got`.
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start_us, c.want[i].start_us) << c.name << " " << i;
            EXPECT_EQ(got[i].end_us, c.want[i].end_us) << c.name << " " << i;
            EXPECT_DOUBLE_EQ(got[i].score, c.want[i].score) << c.name << " " << i;
        }
    }
}

// ---- the steps, on media rendered by FFmpeg ----

namespace {

using zuv::testing::ProjectFixture;
using zuv::testing::render;
using zuv::testing::run_sync;

media::PrepareRequest request(const std::string& id, const std::string& kind, int64_t duration_us) {
    media::PrepareRequest r;
    r.asset_id = id;
    r.kind = kind;
    r.duration_us = duration_us;
    r.has_audio = kind != "image";
    return r;
}

std::vector<std::pair<int64_t, int64_t>> stored_spans(ProjectFixture& p, const std::string& table,
                                                      const std::string& asset) {
    std::vector<std::pair<int64_t, int64_t>> out;
    // The table name is joined into the text because an SQL parameter can stand only for a value;
    // the asset id is bound. The ordering makes the rows comparable by position.
    SQLite::Statement q(p.db(), "SELECT start_us, end_us FROM " + table + " WHERE asset_id = ?1 ORDER BY start_us");
    q.bind(1, asset);
    while (q.executeStep()) out.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getInt64());
    return out;
}

// 1,000,000 / 25. Also the allowance for the edges of detected silences.
constexpr int64_t kFrameUs = 40'000;  // one frame at 25 fps

}  // namespace

TEST(AnalysisSteps, SilencesOfToneBurstsAreFoundAtTheirSpans) {
    ProjectFixture p("silences");
    const fs::path speech = p.root / "speech" / "a_1.wav";
    // A voice-like tone, modulated at a syllable rate, silent in [1.0, 1.6), [2.5, 3.5) and [4.2, 4.8).
    render(
        "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*4*t))*not(between(t,1,1.6))"
        "*not(between(t,2.5,3.5))*not(between(t,4.2,4.8))':s=16000:d=4.8\" -ac 1 -c:a pcm_s16le '" +
        speech.string() + "'");
    // Equal to the rendered length of 4.8 s. The last silence runs to the end of the file, so its
    // end is expected at this duration.
    const auto req = request("a_1", "audio", 4'800'000);
    media::AnalysisInput in{p.state, p.root, req, process::Input(speech, media::kSpeechFormat), speech};
    auto count = run_sync(media::analysis_silences(in));
    ASSERT_TRUE(count.ok()) << count.error().display();
    ASSERT_TRUE(count->has_value());
    // The outer layer is the Result and the inner one an optional count, hence two dereferences
    // after both were asserted.
    EXPECT_EQ(**count, 3u);
    const std::vector<std::pair<int64_t, int64_t>> want = {
        {1'000'000, 1'600'000}, {2'500'000, 3'500'000}, {4'200'000, 4'800'000}};
    auto got = stored_spans(p, "silences", "a_1");
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // For a silence starting at 1,000,000, a stored 1,030,000 passes and 1,050,000 fails.
        EXPECT_NEAR(got[i].first, want[i].first, kFrameUs) << i;
        EXPECT_NEAR(got[i].second, want[i].second, kFrameUs) << i;
    }
    EXPECT_TRUE(p.marked("a_1", index::kSilences));
}

TEST(AnalysisSteps, CutsOfAConcatenatedVideoAreFoundAtTheirFrames) {
    ProjectFixture p("scenes");
    const fs::path video = p.root / "cuts.mp4";
    // Three unlike sources, 25 fps: hard cuts at frame 50 (2.0 s) and frame 90 (3.6 s); 5.6 s in all.
    render(
        "-f lavfi -i testsrc2=s=192x108:r=25:d=2 -f lavfi -i smptebars=s=192x108:r=25:d=1.6 "
        "-f lavfi -i \"mandelbrot=s=192x108:r=25,trim=duration=2\" "
        "-filter_complex \"[0:v][1:v][2:v]concat=n=3:v=1:a=0,format=yuv420p\" -c:v libx264 -preset ultrafast "
        "-g 250 '" +
        video.string() + "'");
    // 2 + 1.6 + 2 seconds, the lengths of the three sources joined above.
    const auto req = request("v_1", "video", 5'600'000);
    media::AnalysisInput in{p.state, p.root, req, process::Input(video, media::kProxyFormat), {}};
    auto count = run_sync(media::analysis_scenes(in));
    ASSERT_TRUE(count.ok()) << count.error().display();
    EXPECT_EQ(count->value_or(0), 3u);
    // Read back from the database, so this covers what was stored and not just the returned count.
    auto scenes = index::scenes_load(p.db(), "v_1");
    ASSERT_TRUE(scenes.ok());
    ASSERT_EQ(scenes->size(), 3u);
    EXPECT_EQ((*scenes)[0].start_us, 0);
    // No tolerance is needed here, unlike with silences: frame times at 25 fps are whole multiples
    // of 40,000, so frame 50 is at 2,000,000 and frame 90 at 3,600,000.
    EXPECT_EQ((*scenes)[1].start_us, 2'000'000);  // the first frame after the cut, exactly
    EXPECT_EQ((*scenes)[2].start_us, 3'600'000);
    EXPECT_EQ((*scenes)[2].end_us, 5'600'000);
    EXPECT_GT((*scenes)[1].score, 0.3);
    EXPECT_TRUE(p.marked("v_1", index::kScenes));
}

TEST(AnalysisSteps, AFailedStepWritesNoMarkAndTheNextPreparationRetries) {
    ProjectFixture p("retry");
    const fs::path speech = p.root / "speech" / "a_2.wav";
    const auto req = request("a_2", "audio", 2'000'000);
    // Names a file that does not exist until render writes it below; the same input then serves
    // both attempts.
    media::AnalysisInput in{p.state, p.root, req, process::Input(speech, media::kSpeechFormat), speech};

    auto failed = run_sync(media::analysis_silences(in));  // the speech track is not there yet
    ASSERT_FALSE(failed.ok());
    // The message has to name the file that could not be read.
    EXPECT_NE(failed.error().display().find("a_2.wav"), std::string::npos) << failed.error().display();
    EXPECT_FALSE(p.marked("a_2", index::kSilences));
    // Looks at the whole table, so a mark under another asset or kind would be noticed as well.
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM analysis"), 0);

    // The tone sounds for the first of two seconds, which leaves exactly one silence, from 1 s to
    // the end.
    render("-f lavfi -i \"aevalsrc='0.4*sin(2*PI*300*t)*lt(t,1)':s=16000:d=2\" -c:a pcm_s16le '" + speech.string() +
           "'");
    auto retried = run_sync(media::analysis_silences(in));
    ASSERT_TRUE(retried.ok()) << retried.error().display();
    EXPECT_EQ(retried->value_or(0), 1u);
    EXPECT_TRUE(p.marked("a_2", index::kSilences));
}

TEST(AnalysisSteps, ResultsOfAClosedProjectAreNotStored) {
    ProjectFixture p("closed");
    const fs::path speech = p.root / "speech" / "a_3.wav";
    render("-f lavfi -i \"aevalsrc='0.4*sin(2*PI*300*t)*lt(t,1)':s=16000:d=2\" -c:a pcm_s16le '" + speech.string() +
           "'");
    const auto req = request("a_3", "audio", 2'000'000);
    const fs::path other = p.root / "elsewhere";
    // `other` differs from the root of the project that is open in the state, as if the user had
    // switched projects while the step ran. The speech file itself exists, so the analysis
    // succeeds and only the storing is held back.
    media::AnalysisInput in{p.state, other, req, process::Input(speech, media::kSpeechFormat),
                            speech};  // started in another project
    auto count = run_sync(media::analysis_silences(in));
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count->value_or(0), 1u);  // the event still reports what was found
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM silences"), 0);
    // marked asks about the open project's root, so this shows that the project now open was not
    // marked for someone else's result.
    EXPECT_FALSE(p.marked("a_3", index::kSilences));
}

TEST(AnalysisSteps, RhythmIsDecodedAnalysedAndStored) {
    ProjectFixture p("rhythm");
    const fs::path music = p.root / "clicks.m4a";
    // Clicks every 0.5 s (120 BPM) for 20 s, stored as AAC at 44.1 kHz like an imported song.
    render("-f lavfi -i \"aevalsrc='0.8*sin(2*PI*1000*t)*lt(mod(t,0.5),0.02)':s=44100:d=20\" -c:a aac '" +
           music.string() + "'");
    const auto req = request("m_1", "audio", 20'000'000);
    media::AnalysisInput in{p.state, p.root, req, process::Input(music, media::kProxyFormat), {}};
    auto count = run_sync(media::analysis_rhythm(in));
    ASSERT_TRUE(count.ok()) << count.error().display();
    // 20 s with a click each 0.5 s makes 40 clicks; the lower bound leaves room for beats that are
    // not detected.
    EXPECT_GE(count->value_or(0), 30u);
    EXPECT_TRUE(p.marked("m_1", index::kRhythm));
    // The reported count must equal the rows stored for this asset.
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM beats WHERE asset_id = 'm_1'"), static_cast<int64_t>(**count));
    // 60 s / 0.5 s is 120 beats a minute, with one either way allowed.
    EXPECT_NEAR(p.db().execAndGet("SELECT bpm FROM rhythm WHERE asset_id = 'm_1'").getDouble(), 120.0, 1.0);

    // The same request with a media file that is not there: the failed decoding must come back as
    // an error Result.
    const media::AnalysisInput missing{
        p.state, p.root, req, process::Input(p.root / "gone.m4a", media::kProxyFormat), {}};
    auto failed = run_sync(media::analysis_rhythm(missing));
    EXPECT_FALSE(failed.ok());
}
