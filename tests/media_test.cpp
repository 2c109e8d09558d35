// Asset preparation: the pure pieces, then whole preparations on files made by FFmpeg.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "analysis/analysis.hpp"
#include "analysis/run.hpp"
#include "index/schema.hpp"
#include "media/prepare.hpp"
#include "media/progress.hpp"
#include "media/proxy.hpp"
#include "media/shared_decode.hpp"
#include "media/steps.hpp"
#include "probe/import.hpp"
#include "rhythm/rhythm.hpp"
#include "shots/shots.hpp"

#include "support/index_project.hpp"
#include "support/shell_tools.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace zuv;
using namespace zuv::media;

namespace {

using zuv::testing::capture;
using zuv::testing::ffmpeg;

// The first stream of a file as ffprobe sees it.
json stream_of(const fs::path& f, const char* sel) {
    // Without "-pattern_type none" a "%d" in an image's name would be expanded as a frame number.
    // The path is put between single quotes for the shell, so it may hold spaces but no single
    // quote.
    auto j =
        json::parse(capture("ffprobe -v error -pattern_type none -print_format json -show_streams -select_streams " +
                            std::string(sel) + " '" + f.string() + "'"));
    // A selector that matches no stream gives a null JSON value, and the caller's comparisons of
    // its fields then fail instead of indexing an empty array.
    return j["streams"].empty() ? json() : j["streams"][0];
}

// A page stand-in: collects what the channel sends, with the time it arrived.
struct Collect : command::Peer {
    // Guards both the messages and the callback while they are read or changed inside the methods.
    std::mutex mu;
    std::vector<json> messages;
    std::function<void(const json&)> on_message;
    bool send_text(std::string text) override {
        // Keeps just the "message" part of the envelope the channel wraps around each event.
        auto m = json::parse(text)["message"];
        std::function<void(const json&)> cb;
        {
            // The callback is copied under the lock and called after its release. The mutex is not
            // recursive, so a callback that asks for types() or last() would otherwise block on it
            // forever.
            std::lock_guard lk(mu);
            messages.push_back(m);
            cb = on_message;
        }
        if (cb) cb(m);
        return true;
    }
    // Binary data is accepted and dropped; the tests look at text events alone.
    bool send_binary(std::string, const command::Bytes&) override { return true; }
    bool is_open() const override { return true; }
    // Condenses the events into a list that can be compared whole. A run of progress events counts
    // once, since their number depends on FFmpeg's speed: poster, progress, progress, proxy reads
    // as poster, progress, proxy. Analysis events carry their kind.
    std::vector<std::string> types() {
        std::lock_guard lk(mu);
        std::vector<std::string> t;
        for (auto& m : messages)
            if (m["type"] == "analysis")
                t.push_back("analysis:" + m["kind"].get<std::string>());
            else if (t.empty() || m["type"] != "progress" || t.back() != "progress")
                t.push_back(m["type"]);
        return t;
    }
    // Searches from the newest event backwards, and gives a null JSON value when no event has the
    // type.
    json last(const std::string& type) {
        std::lock_guard lk(mu);
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if ((*it)["type"] == type) return *it;
        return json();
    }
};

// Runs a coroutine to its end on an event loop of its own, with a time limit so that a hang
// becomes a failure. The assertion leaves this function but not the calling test, so callers hold
// their results in optionals and check them afterwards.
template <class F>
void run_all(F body, int seconds = 120) {
    asio::io_context io;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await body(io);
            // Reached only when the body returns normally; an exception is swallowed by the
            // detached spawn and shows as "did not finish".
            done = true;
        },
        asio::detached);
    // Returns when no work is left or the time is up, so coroutines the body itself spawned are
    // also run to their end.
    io.run_for(std::chrono::seconds(seconds));
    ASSERT_TRUE(done) << "did not finish";
}

}  // namespace

// Up to 300 seconds the interval stays at one second; beyond that it grows to hold the cell count
// near 300. An hour gives 3,600,000 / 300 = 12,000 ms. For 301 seconds the interval is 1003 ms,
// and covering 301,000 ms then takes 301 cells, the last one alone in row 31.
TEST(SpriteLayout, FollowsTheDurationAndAspect) {
    struct Case {
        int64_t us;
        // The expected layout. The cell width follows the picture's aspect at a height of 72:
        // 1920x1080 gives 128 and 1080x1920 gives 40.5, made the even 40. 2560x1080 would give
        // about 170 but stops at 160, and a width of 0 falls back to 128.
        uint32_t w, h, interval, count, cols, rows, cell;
    };
    const Case cases[] = {
        {60'000'000, 1920, 1080, 1000, 60, 10, 6, 128},
        {3600'000'000LL, 1920, 1080, 12000, 300, 10, 30, 128},
        {301'000'000, 1080, 1920, 1003, 301, 10, 31, 40},
        {90'000'000, 2560, 1080, 1000, 90, 10, 9, 160},
        {50'000, 1280, 720, 1000, 1, 1, 1, 128},
        {60'000'000, 0, 1080, 1000, 60, 10, 6, 128},
        {-5, 1280, 720, 1000, 1, 1, 1, 128},
        {2'500'000, 405, 720, 1000, 3, 3, 1, 40},
    };
    for (const auto& c : cases) {
        auto l = sprite_layout(c.us, c.w, c.h);
        EXPECT_EQ(l.interval_ms, c.interval) << c.us;
        // At least one cell, even for a negative duration, and a part of an interval counts as a
        // whole one: 2.5 seconds need three.
        EXPECT_EQ(l.count, c.count) << c.us;
        // Ten columns at most, fewer when there are fewer cells, so a short clip's sheet has no
        // empty columns.
        EXPECT_EQ(l.cols, c.cols) << c.us;
        EXPECT_EQ(l.rows, c.rows) << c.us;
        EXPECT_EQ(l.cell_w, c.cell) << c.us;
        EXPECT_EQ(l.cell_h, 72u);
    }
}

TEST(Peaks, GroupsOf80SamplesOnASquareRootScale) {
    PeaksReduce r;
    // The one extreme sample is -32768, whose magnitude does not fit in 16 signed bits; taking its
    // absolute value in that type would overflow.
    for (int i = 0; i < 12345; ++i) r.push(i == 12340 ? int16_t(-32768) : int16_t(8192));
    // Closes the unfinished group. 12345 samples are 154 groups of 80 and 25 samples over, which
    // would be lost without this call.
    r.finish();
    ASSERT_EQ(r.levels().size(), 155u);
    // 8192 is a quarter of full scale; its square root is 0.5, and half of 255 rounds to 128.
    EXPECT_EQ(r.levels()[0], 128);
    EXPECT_EQ(r.levels().back(), 255);  // the final 25 samples hold -32768
    // The quietest sample that is not silence still gives 1, so it can be told from true silence.
    EXPECT_EQ(PeaksReduce::level(1), 1);
    EXPECT_EQ(PeaksReduce::level(0), 0);
    EXPECT_EQ(PeaksReduce::level(32767), 255);
}

TEST(ProxyArguments, RatesSizesAndFilters) {
    struct Rate {
        std::optional<probe::Fps> fps;
        const char* want;
    };
    // The nearest standard rate wins: 48 goes to 50, and 120 to the highest, 60. 5497/200 is
    // 27.485, a hair nearer to 25 than to 30000/1001. An unknown rate becomes 30, while a zero
    // denominator ends at the lowest rate.
    const Rate rates[] = {{std::nullopt, "30"},
                          {probe::Fps{2398, 100}, "24000/1001"},
                          {probe::Fps{48, 1}, "50"},
                          {probe::Fps{120, 1}, "60"},
                          {probe::Fps{5497, 200}, "25"},
                          {probe::Fps{30000, 1001}, "30000/1001"},
                          {probe::Fps{30, 0}, "24000/1001"}};
    for (const auto& r : rates) EXPECT_EQ(standard_frame_rate(r.fps), r.want);
    // The size is held between 240 and 1080 and made even, hence 541 to 540.
    EXPECT_EQ(proxy_size_clamp(100), 240u);
    EXPECT_EQ(proxy_size_clamp(4000), 1080u);
    EXPECT_EQ(proxy_size_clamp(541), 540u);
    // The length is fixed here because the check two lines on cuts the filter at exactly this
    // offset.
    EXPECT_EQ(std::string(kHdrChain).size(), 114u);
    std::string hdr = proxy_filter(540, true);
    // Tone mapping has to come before the scaling, so the chain must stand at the very start of
    // the filter.
    EXPECT_EQ(hdr.rfind(kHdrChain, 0), 0u);
    EXPECT_EQ(hdr.substr(114, 6), "scale=");
    EXPECT_EQ(proxy_encoder_args("h264_qsv"),
              (std::vector<std::string>{"-c:v", "h264_qsv", "-preset", "veryfast", "-global_quality", "28"}));
    // The seek is a tenth of the duration but no more than one second: 2.5 s gives 0.250, and 180
    // s would give 18 but stops at 1.000.
    EXPECT_EQ(poster_seek_text(2'500'000), "0.250");
    EXPECT_EQ(poster_seek_text(180'000'000), "1.000");
    EXPECT_EQ(poster_seek_text(0), "0.000");
}

// Both parsers return a value for their own key alone, so each line of FFmpeg's progress output
// can be offered to either of them.
TEST(Progress, OutTimeAndFrameLines) {
    struct Case {
        const char* line;
        std::optional<int64_t> want;
    };
    // Surrounding spaces and a sign are allowed, and a negative time is passed on as it is. Text
    // without digits and a number too large for 64 bits give nothing rather than a wrong time.
    const Case cases[] = {{"out_time_us=1500000", 1500000}, {"out_time_us= +42 ", 42},
                          {"out_time_us=-7", -7},           {"out_time_us=N/A", std::nullopt},
                          {"out_time_us=", std::nullopt},   {"out_time_us=-", std::nullopt},
                          {"out_time_ms=5", std::nullopt},  {"out_time_us=99999999999999999999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(out_time_parse(c.line), c.want) << c.line;
    // Stricter on the sign than the time above: a negative frame count gives nothing, as do
    // trailing letters, though a carriage return at the end is ignored.
    const Case frames[] = {{"frame=120", 120},
                           {"frame= 7\r", 7},
                           {"frame=0", 0},
                           {"frame=-1", std::nullopt},
                           {"frame=12x", std::nullopt},
                           {"frame=", std::nullopt},
                           {"frames=3", std::nullopt},
                           {"out_time_us=5", std::nullopt},
                           {"fps=30", std::nullopt}};
    for (const auto& c : frames) EXPECT_EQ(frame_count_parse(c.line), c.want) << c.line;
    // With a total of 0 there is no fraction to give; otherwise the result is held between 0 and
    // 1, whatever FFmpeg reports.
    EXPECT_EQ(progress_fraction(5, 0), std::nullopt);
    EXPECT_EQ(progress_fraction(-5, 10), 0.0);
    EXPECT_EQ(progress_fraction(50, 10), 1.0);
}

TEST(PrepareRequestParse, ObjectAndPositionalForms) {
    // Wraps the request under "req" the way a command's arguments arrive, then hands it to the
    // reader.
    auto read = [](const char* req) {
        command::Args args("prepare_asset", json{{"req", json::parse(req)}});
        return prepare_request_read(args);
    };
    // The unknown key "extra" is ignored, and the proxy size and hardware decoding are left out,
    // so the next two checks see their defaults.
    auto obj = read(R"({"assetId":"a_1","path":"/x.mp4","kind":"video",
        "durationUs":5,"width":2,"height":4,"hasAudio":true,"hdr":false,"vfr":true,"fps":[30000,1001],
        "proxy":"video","extra":1})");
    EXPECT_EQ(obj.proxy_size, 540u);
    EXPECT_TRUE(obj.hw_decode);
    EXPECT_EQ(obj.fps, (probe::Fps{30000, 1001}));
    // The same fields by position; the last two are the ones that had defaults above, here set to
    // other values.
    auto arr = read(R"(["a","/x","audio",1,0,0,true,false,false,null,"none",720,false])");
    EXPECT_EQ(arr.proxy_size, 720u);
    EXPECT_FALSE(arr.hw_decode);
    EXPECT_THROW(read(R"({"assetId":"a"})"), command::ArgError);
    // The -1 stands at the width, which is unsigned: it must be refused, not wrapped to a huge
    // number.
    EXPECT_THROW(read(R"(["a","/x","audio",1,-1,0,true,false,false,null,"none"])"), command::ArgError);
}

// Runs whole preparations against real files. The sources are made once for the suite in src_, as
// encoding them is slow; each test then gets an empty project in root_ and a fresh state_, so
// outputs and stored rows never carry over. prepare() drives one request to its end while a
// Collect records the events.
class Prepare : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps two test runs on one machine out of each other's folder.
        src_ = fs::temp_directory_path() / ("zuv-media-src-" + std::to_string(::getpid()));
        fs::create_directories(src_);
        auto f = [](const char* n) { return (src_ / n).string(); };
        ffmpeg(
            "-f lavfi -i testsrc2=s=320x180:r=30:d=2 -f lavfi -i sine=f=440:d=2 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -c:a aac -shortest " +
            f("clip.mp4"));
        // The 405-pixel width needs 4:4:4, because 4:2:0 halves the chroma and H.264 in that
        // format takes even sides only.
        ffmpeg("-f lavfi -i testsrc2=s=405x720:r=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv444p " +
               f("odd.mp4"));
        ffmpeg("-f lavfi -i testsrc2=s=160x90:r=25 -frames:v 1 -c:v libx264 " + f("one.mp4"));
        // Ten-bit video tagged as BT.2020 with the PQ curve, so that tone mapping has real HDR
        // input to work on.
        ffmpeg(
            "-f lavfi -i testsrc2=s=160x90:r=25:d=1 -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le "
            "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc " +
            f("hdr.mp4"));
        ffmpeg("-f lavfi -i sine=f=220:d=1.5 -c:a libmp3lame " + f("tone.mp3"));
        ffmpeg("-f lavfi -i sine=f=220:d=1 -c:a wmav2 " + f("tone.wma"));
        // Forty seconds, to give the cancelling test time to act while the proxy is still being
        // encoded.
        ffmpeg("-f lavfi -i testsrc2=s=640x360:r=30:d=40 -c:v mpeg4 -q:v 10 " + f("long.mp4"));
        // Written to a pipe, these keep no duration that ffprobe could report.
        ffmpeg("-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2))':s=44100:d=3\" -c:a flac -f flac - > " +
               f("stream.flac"));
        // Matroska with picture and sound, again through a pipe: the muxer cannot go back to write
        // the duration into the header.
        ffmpeg(
            "-f lavfi -i testsrc2=s=160x90:r=25:d=2 -f lavfi -i sine=f=440:d=2 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -c:a flac -shortest -f matroska - > " +
            f("stream.mkv"));
    }
    // Also takes away the clips that single tests add to src_ later.
    static void TearDownTestSuite() { fs::remove_all(src_); }

    void SetUp() override {
        // The test's name is part of the folder's, so a failure can be traced to its files.
        root_ = fs::temp_directory_path() / ("zuv-media-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that broke off may have left a folder of this name, and its finished outputs would
        // be taken for reusable ones.
        fs::remove_all(root_);
        project_open_at_root();
        // Only known paths may be prepared; without this each request would be refused as not part
        // of the project. A file made later by a test has to be added by that test.
        for (auto& e : fs::directory_iterator(src_)) state_.known_path_add(e.path());
    }
    void TearDown() override {
        // The project is closed first, so that its database is not open while its folder is
        // deleted.
        state_.with_project_slot([](std::optional<state::OpenProject>& slot) { slot.reset(); });
        fs::remove_all(root_);
    }

    // A project whose folder is root_ (its media folders made), opened in state_ in place of any other.
    void project_open_at_root() {
        for (const char* sub : {"proxies", "thumbs", "peaks", "speech"}) fs::create_directories(root_ / sub);
        // The assertion returns from this helper alone; a failed one marks the test as failed but
        // does not stop its body.
        ASSERT_TRUE(zuv::testing::index_project_place(state_, root_));
    }

    // Fills in what differs between the tests and leaves the rest at its default: HDR, frame rate,
    // hardware decoding, proxy size and reader. The file is taken from src_; a test that needs
    // another path overwrites it afterwards.
    PrepareRequest request(const std::string& id, const char* file, const std::string& kind, int64_t us, uint32_t w,
                           uint32_t h, bool audio, const std::string& proxy) {
        PrepareRequest r;
        r.asset_id = id;
        r.path = src_ / file;
        r.kind = kind;
        r.duration_us = us;
        r.width = w;
        r.height = h;
        r.has_audio = audio;
        r.proxy = proxy;
        return r;
    }

    Status prepare(PrepareRequest req, Collect& page) {
        // Stays empty if the coroutine never gets to its end, which the last line turns into an
        // error status.
        std::optional<Status> out;
        // The channel wants shared ownership, but the page lives on the test's stack. The empty
        // deleter lends it out without ever freeing it, so the page has to outlive the run.
        auto peer = std::shared_ptr<command::Peer>(&page, [](command::Peer*) {});
        run_all([&](asio::io_context&) -> asio::awaitable<void> {
            out.emplace(co_await prepare_asset(state_, std::move(req), command::Channel(peer, 1)));
        });
        return out.value_or(Status(app_error_message("did not finish")));
    }

    // Files of the project that are still ".part." siblings.
    std::vector<fs::path> leftovers() {
        // Walks all folders of the project. part_path() puts ".part." into every temporary name,
        // so the text finds outputs that were begun but not moved into place.
        std::vector<fs::path> out;
        for (auto& e : fs::recursive_directory_iterator(root_))
            if (e.path().filename().string().find(".part.") != std::string::npos) out.push_back(e.path());
        return out;
    }

    // Static, because the suite's set-up runs before any fixture object exists.
    static inline fs::path src_;
    fs::path root_;
    state::AppState state_;
};

TEST_F(Prepare, AVideoWithAudioMakesRealOutputsInOrderAndIsReusedNextTime) {
    Collect page;
    auto req = request("clip_1", "clip.mp4", "video", 2'000'000, 320, 180, true, "video");
    req.hw_decode = true;  // software fallback on this machine: -hwaccel auto still succeeds
    ASSERT_TRUE(prepare(req, page).ok());
    // The order is part of the contract with the page: the poster comes before the slow proxy, and
    // the analyses come last, after the files they are made from.
    EXPECT_EQ(page.types(),
              (std::vector<std::string>{"poster", "progress", "proxy", "sprite", "peaks", "speech", "analysis:silences",
                                        "analysis:scenes", "analysis:shots", "analysis:rhythm"}));
    EXPECT_EQ(page.last("progress")["progress"], 1.0);

    auto poster = stream_of(page.last("poster")["path"].get<std::string>(), "v:0");
    EXPECT_EQ(poster["codec_name"], "mjpeg");
    EXPECT_EQ(poster["width"], 320);
    EXPECT_EQ(poster["height"], 180);

    auto sprite_event = page.last("sprite");
    // Two seconds at one picture a second make two cells of 128, so the sheet measured below is
    // 256 wide and one row of 72 high.
    EXPECT_EQ(sprite_event["count"], 2);
    EXPECT_EQ(sprite_event["cols"], 2);
    EXPECT_EQ(sprite_event["cellW"], 128);
    EXPECT_EQ(sprite_event["intervalSec"], 1.0);
    auto sprite = stream_of(sprite_event["path"].get<std::string>(), "v:0");
    EXPECT_EQ(sprite["width"], 256);
    EXPECT_EQ(sprite["height"], 72);

    auto peaks = page.last("peaks");
    EXPECT_EQ(peaks["perSec"], 100);
    // One byte a level and 100 levels a second give 200 bytes for two seconds. The small tolerance
    // covers the padding the audio codec adds.
    EXPECT_NEAR(double(fs::file_size(peaks["path"].get<std::string>())), 200, 3);

    auto wav = stream_of(page.last("speech")["path"].get<std::string>(), "a:0");
    EXPECT_EQ(wav["codec_name"], "pcm_s16le");
    EXPECT_EQ(wav["sample_rate"], "16000");
    EXPECT_EQ(wav["channels"], 1);

    fs::path proxy = page.last("proxy")["path"].get<std::string>();
    EXPECT_EQ(proxy, root_ / "proxies" / "clip_1.mp4");
    auto pv = stream_of(proxy, "v:0");
    EXPECT_EQ(pv["codec_name"], "h264");
    EXPECT_EQ(pv["pix_fmt"], "yuv420p");
    EXPECT_EQ(pv["height"], 180);  // never enlarged
    EXPECT_EQ(stream_of(proxy, "a:0")["codec_name"], "aac");
    EXPECT_TRUE(leftovers().empty());

    // Everything is in place and marked: the same file events, no FFmpeg run, no progress, no analysis.
    auto stamp = fs::last_write_time(proxy);
    Collect again;
    ASSERT_TRUE(prepare(req, again).ok());
    EXPECT_EQ(again.types(), (std::vector<std::string>{"poster", "proxy", "sprite", "peaks", "speech"}));
    // The whole event must match, layout included, since the page places the cells by it.
    EXPECT_EQ(again.last("sprite"), page.last("sprite"));
    EXPECT_EQ(fs::last_write_time(proxy), stamp);

    // A zero-byte file left by a crash is made again.
    std::ofstream(root_ / "thumbs" / "clip_1_poster.jpg", std::ios::trunc).close();
    Collect third;
    ASSERT_TRUE(prepare(req, third).ok());
    // Existing is not enough for reuse: the emptied poster had to be noticed and replaced.
    EXPECT_GT(fs::file_size(root_ / "thumbs" / "clip_1_poster.jpg"), 0u);
}

TEST_F(Prepare, AwkwardSourcesStillGiveUsableFiles) {
    {  // odd width, 4:4:4: the proxy keeps both sides even and 4:2:0
        Collect page;
        ASSERT_TRUE(prepare(request("odd", "odd.mp4", "video", 1'000'000, 405, 720, false, "video"), page).ok());
        // Without sound there are no peaks, speech, silences or rhythm, and no event stands in for
        // them.
        EXPECT_EQ(page.types(), (std::vector<std::string>{"poster", "progress", "proxy", "sprite", "analysis:scenes",
                                                          "analysis:shots"}));
        auto pv = stream_of(root_ / "proxies" / "odd.mp4", "v:0");
        EXPECT_EQ(pv["width"].get<int>() % 2, 0);
        EXPECT_EQ(pv["height"].get<int>() % 2, 0);
        // 405 is brought down to the even 404, as the proxy's 4:2:0 format needs.
        EXPECT_EQ(pv["width"], 404);
    }
    {  // one frame: the poster seek and the sprite's frame-rate filter would find nothing
        Collect page;
        // 40,000 microseconds is one frame at 25 a second, so a seek to a tenth of the duration
        // already lies behind the only picture.
        Status s = prepare(request("one", "one.mp4", "video", 40'000, 160, 90, false, "none"), page);
        ASSERT_TRUE(s.ok()) << s.error().display();
        EXPECT_EQ(page.types(), (std::vector<std::string>{"poster", "sprite", "analysis:scenes", "analysis:shots"}));
        EXPECT_GT(fs::file_size(root_ / "thumbs" / "one_sprite.jpg"), 0u);
        // With a proxy, whose run finds no frame at the poster's seek either: the poster is made alone
        // (from the start) and still comes before the proxy's progress.
        Collect proxied;
        s = prepare(request("one_p", "one.mp4", "video", 40'000, 160, 90, false, "video"), proxied);
        ASSERT_TRUE(s.ok()) << s.error().display();
        EXPECT_EQ(proxied.types(), (std::vector<std::string>{"poster", "progress", "proxy", "sprite", "analysis:scenes",
                                                             "analysis:shots"}));
        // The source is 160 wide; unlike the proxy, the poster is enlarged to 320.
        EXPECT_EQ(stream_of(root_ / "thumbs" / "one_p_poster.jpg", "v:0")["width"], 320);
    }
    {  // HDR: tone-mapped to an 8-bit BT.709 proxy
        Collect page;
        auto req = request("hdr", "hdr.mp4", "video", 1'000'000, 160, 90, false, "video");
        // The flag comes from the request, not from the file, so it has to be set by hand.
        req.hdr = true;
        Status s = prepare(req, page);
        ASSERT_TRUE(s.ok()) << s.error().display();
        auto pv = stream_of(root_ / "proxies" / "hdr.mp4", "v:0");
        EXPECT_EQ(pv["pix_fmt"], "yuv420p");
    }
    {  // audio the web view cannot play: an AAC proxy, read by the later steps; no duration known
        Collect page;
        // Duration 0 means unknown here. The proxy of a sound file is an .m4a, not the .mp4 a
        // video gets.
        Status s = prepare(request("wma", "tone.wma", "audio", 0, 0, 0, true, "audio"), page);
        ASSERT_TRUE(s.ok()) << s.error().display();
        EXPECT_EQ(page.types(), (std::vector<std::string>{"progress", "proxy", "peaks", "speech", "analysis:silences",
                                                          "analysis:rhythm"}));
        EXPECT_EQ(page.messages.front()["progress"], 1.0);  // no duration: only the final value
        EXPECT_EQ(stream_of(root_ / "proxies" / "wma.m4a", "a:0")["codec_name"], "aac");
    }
    {  // plain audio without proxy; an image makes nothing
        Collect page;
        ASSERT_TRUE(prepare(request("mp3", "tone.mp3", "audio", 1'500'000, 0, 0, true, "none"), page).ok());
        EXPECT_EQ(page.types(), (std::vector<std::string>{"peaks", "speech", "analysis:silences", "analysis:rhythm"}));
        // 1.5 seconds at 100 levels a second make 150 bytes; MP3 pads more than AAC, hence the
        // wider tolerance.
        EXPECT_NEAR(double(fs::file_size(root_ / "peaks" / "mp3.peaks")), 150, 8);
        Collect image;
        // The kind decides, not the content: the file is a tone with sound, yet sent as an image
        // without a proxy it succeeds with no event.
        ASSERT_TRUE(prepare(request("img", "tone.mp3", "image", 0, 0, 0, true, "none"), image).ok());
        EXPECT_TRUE(image.messages.empty());
    }
    EXPECT_TRUE(leftovers().empty());
}

// Without a duration and without a proxy, the analyses run on the speech track's duration: the silence and
// the single scene are stored with ends after their starts, not dropped as ending at 0.
TEST_F(Prepare, ASourceWithoutADurationTakesTheSpeechTracksForTheAnalyses) {
    for (const char* file : {"stream.flac", "stream.mkv"}) {
        // Probes the source first: if it had a duration after all, the test would pass without
        // touching the fallback it is about.
        std::optional<Result<probe::MediaInfo>> probed;
        run_all([&](asio::io_context&) -> asio::awaitable<void> {
            probed.emplace(co_await probe::probe_file(src_ / file));
        });
        ASSERT_TRUE(probed && probed->ok()) << file;
        ASSERT_EQ((*probed)->duration_us, 0) << file << ": the fixture must have no duration";
    }
    // Reads the first two columns of each row as a start and an end. The database pointer is used
    // after the slot call has returned, so the project has to stay open while the query runs.
    auto rows = [&](const std::string& sql) {
        std::vector<std::pair<int64_t, int64_t>> out;
        SQLite::Statement q(
            *state_.with_project_slot([](std::optional<state::OpenProject>& slot) { return slot->db.get(); }), sql);
        while (q.executeStep()) out.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getInt64());
        return out;
    };

    Collect audio;
    Status s = prepare(request("flac", "stream.flac", "audio", 0, 0, 0, true, "none"), audio);
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_EQ(audio.types(), (std::vector<std::string>{"peaks", "speech", "analysis:silences", "analysis:rhythm"}));
    EXPECT_EQ(audio.last("analysis")["kind"], "rhythm");
    // The source mutes its tone between 1 and 2 seconds, so one silence from 1,000,000 to
    // 2,000,000 microseconds is expected. The 50 ms on either side are for the detector's edges.
    auto silences = rows("SELECT start_us, end_us FROM silences WHERE asset_id = 'flac' ORDER BY start_us");
    ASSERT_EQ(silences.size(), 1u);
    EXPECT_NEAR(double(silences[0].first), 1e6, 50'000);
    EXPECT_NEAR(double(silences[0].second), 2e6, 50'000);

    Collect video;
    s = prepare(request("mkv", "stream.mkv", "video", 0, 160, 90, true, "none"), video);
    ASSERT_TRUE(s.ok()) << s.error().display();
    auto scenes = rows("SELECT start_us, end_us FROM scenes WHERE asset_id = 'mkv' ORDER BY idx");
    // A picture without cuts is one scene. Its end has to come from the speech track, two seconds
    // long; from the unknown duration it would be 0.
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(scenes[0].first, 0);
    EXPECT_NEAR(double(scenes[0].second), 2e6, 50'000);
    // Goes through all events, because last("analysis") would give the final kind and not the
    // scenes.
    for (const json& m : video.messages)
        if (m["type"] == "analysis" && m["kind"] == "scenes") {
            EXPECT_EQ(m["count"], 1);
        }
    EXPECT_TRUE(leftovers().empty());
}

// "%" in the project folder and in the file names: FFmpeg's image reader and writer would take it as a frame-number
// pattern ("Edit 100%done" → "Edit 1001one"). Every step writes and reads exactly the named files.
TEST_F(Prepare, PercentSignsInFolderAndFileNamesReachEveryStep) {
    // The project that SetUp opened is closed before its folder goes, and another is opened under
    // the new name. TearDown uses root_, so it removes the renamed folder.
    state_.with_project_slot([](std::optional<state::OpenProject>& slot) { slot.reset(); });
    fs::remove_all(root_);
    root_ = fs::temp_directory_path() / ("zuv-media-" + std::to_string(::getpid()) + " Edit 100%done");
    project_open_at_root();
    const fs::path in = root_ / "in 100%done";
    // Made inside root_, so these copies vanish with the project.
    fs::create_directories(in);
    fs::copy_file(src_ / "clip.mp4", in / "clip%d.mp4");
    fs::copy_file(src_ / "tone.wma", in / "tone%03d.wma");
    // The still is 4:3; the file its name would expand to ("still1.png") is square and must never be read.
    ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 1 -update 1 '" + (in / "still%d.png").string() + "'");
    ffmpeg("-f lavfi -i testsrc2=s=64x64 -frames:v 1 -update 1 '" + (in / "still1.png").string() + "'");
    // SetUp registered the files of src_ only, so the copies have to be added. "still1.png" is not
    // added.
    for (const char* f : {"clip%d.mp4", "tone%03d.wma", "still%d.png"}) state_.known_path_add(in / f);
    auto req = [&](const char* id, const char* file, const char* kind, int64_t us, uint32_t w, uint32_t h, bool audio,
                   const char* proxy) {
        // request() would look in src_, so it is given any name there and the path is replaced on
        // the next line.
        auto r = request(id, "clip.mp4", kind, us, w, h, audio, proxy);
        r.path = in / file;
        return r;
    };

    Collect clip;
    Status s = prepare(req("clip", "clip%d.mp4", "video", 2'000'000, 320, 180, true, "video"), clip);
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_EQ(clip.types(),
              (std::vector<std::string>{"poster", "progress", "proxy", "sprite", "peaks", "speech", "analysis:silences",
                                        "analysis:scenes", "analysis:shots", "analysis:rhythm"}));
    // Checks the fixed names in the project, so a file written under an expanded name counts as
    // missing even when the events look right.
    for (const char* f : {"thumbs/clip_poster.jpg", "thumbs/clip_sprite.jpg", "thumbs/clip_shot000.jpg",
                          "proxies/clip.mp4", "peaks/clip.peaks", "speech/clip.wav"})
        EXPECT_TRUE(output_ready(root_ / f)) << f;

    Collect tone;
    s = prepare(req("tone", "tone%03d.wma", "audio", 1'000'000, 0, 0, true, "audio"), tone);
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_EQ(stream_of(root_ / "proxies" / "tone.m4a", "a:0")["codec_name"], "aac");

    // A still sent as a video (poster, sprite, scenes, shots) and as an image with a preview copy.
    Collect still;
    s = prepare(req("still", "still%d.png", "video", 0, 64, 48, false, "none"), still);
    ASSERT_TRUE(s.ok()) << s.error().display();
    auto poster = stream_of(root_ / "thumbs" / "still_poster.jpg", "v:0");
    // 64x48 scaled to a width of 320 is 240 high; the square decoy would give 320.
    EXPECT_EQ(poster["width"], 320);
    EXPECT_EQ(poster["height"], 240);
    Collect image;
    // An image with a proxy yields a small video, which keeps the still's height of 48 and is not
    // enlarged.
    s = prepare(req("image", "still%d.png", "image", 0, 64, 48, false, "video"), image);
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_EQ(stream_of(root_ / "proxies" / "image.mp4", "v:0")["height"], 48);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Prepare, RefusesBadIdsUnknownFilesAndPathsThatAreNotPlainFiles) {
    struct Case {
        std::string id;
        std::string path;
        const char* want;
    };
    std::string clip = (src_ / "clip.mp4").string();
    // Ids take neither capitals nor bytes outside ASCII, nor may they be empty. The paths fail for
    // different reasons: an existing file that was never added, a relative name, an FFmpeg
    // protocol in front of a known file, and a folder.
    const Case cases[] = {
        {"", clip, "Invalid media id"},
        {"A_1", clip, "Invalid media id"},
        {"b\xc3\xa9", clip, "Invalid media id"},
        {"a1", "/etc/hostname", "That file isn't part of this project"},
        {"a1", "clip.mp4", "That file isn't part of this project"},
        {"a1", "concat:" + clip, "That file isn't part of this project"},
        {"a1", src_.string(), "That file isn't part of this project"},
    };
    // The folder itself is made known, so its row is refused for not being a plain file and not
    // for being unknown.
    state_.known_path_add(src_);
    for (const auto& c : cases) {
        Collect page;
        auto req = request(c.id, "clip.mp4", "video", 1, 1, 1, true, "none");
        // Set after request(), which would put src_ in front of the name.
        req.path = c.path;
        Status s = prepare(req, page);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().display(), c.want) << c.id << " " << c.path;
    }
    // Id and file are valid in this last case, leaving the closed project as the sole reason to
    // fail.
    state_.with_project_slot([](std::optional<state::OpenProject>& slot) { slot.reset(); });
    Collect page;
    Status s = prepare(request("a1", "clip.mp4", "video", 1, 1, 1, true, "none"), page);
    EXPECT_EQ(s.error().display(), "No project is open");
}

// A playlist that a (shared, hostile) project's document lists as an asset: its reader would open the clip
// outside the project it names. The preparation refuses it by its reader before FFmpeg runs; and a file the
// preparation made and reads again (a proxy) that is something else is read by no other reader.
TEST_F(Prepare, PlaylistsAreRefusedBeforeFFmpegOpensWhatTheyName) {
    const fs::path playlist = root_ / "trip.m3u8";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                            << (src_ / "clip.mp4").string() << "\n#EXT-X-ENDLIST\n";
    // Added as known, so the refusal must come from the file's format and not from the check of
    // paths.
    state_.known_path_add(playlist);
    Collect page;
    auto req = request("list_1", "clip.mp4", "video", 2'000'000, 320, 180, true, "video");
    req.path = playlist;
    Status s = prepare(req, page);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().display(), "That file type isn't supported: hls");
    // No event and no poster: the request failed before any step had started.
    EXPECT_TRUE(page.types().empty());
    EXPECT_FALSE(fs::exists(root_ / "thumbs" / "list_1_poster.jpg"));

    // The proxy in place is the playlist: the steps that read it fail and make nothing from the clip.
    fs::copy_file(playlist, root_ / "proxies" / "swap_1.mp4");
    Collect swapped;
    // The request's own source is a plain clip. Whatever fails here fails on the file that stands
    // in the proxy's place.
    Status t = prepare(request("swap_1", "clip.mp4", "video", 2'000'000, 320, 180, true, "video"), swapped);
    ASSERT_FALSE(t.ok());
    // FFmpeg's own message when its reader is limited to named formats and the content is of
    // another one.
    EXPECT_NE(t.error().display().find("Format not on whitelist"), std::string::npos) << t.error().display();
    EXPECT_FALSE(fs::exists(sprite_path(root_, "swap_1")));
    EXPECT_FALSE(fs::exists(peaks_path(root_, "swap_1")));
}

TEST_F(Prepare, CancellingDuringTheProxyKillsFFmpegAndLeavesNoFile) {
    Collect page;
    auto req = request("long", "long.mp4", "video", 40'000'000, 640, 360, false, "video");
    // Runs inside the send of the first progress event, while FFmpeg is still encoding. The job's
    // name is "prepare:" followed by the asset's id.
    page.on_message = [&](const json& m) {
        if (m["type"] == "progress") state_.job_cancel("prepare:long");
    };
    Status s = prepare(req, page);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().display(), "Cancelled");
    // Nothing after progress: the steps behind the proxy must not start once the job is cancelled.
    EXPECT_EQ(page.types(), (std::vector<std::string>{"poster", "progress"}));
    EXPECT_FALSE(fs::exists(root_ / "proxies" / "long.mp4"));
    EXPECT_TRUE(leftovers().empty());
    // No FFmpeg of ours is left running.
    std::string children = capture("ps -o comm= --ppid " + std::to_string(::getpid()));
    EXPECT_EQ(children.find("ffmpeg"), std::string::npos) << children;
}

TEST_F(Prepare, ParallelCallsHonourThePermitsAndTheSameAssetWaitsItsTurn) {
    // One permit, so that two preparations running at once would show up as mixed events.
    state_.parallel_limit_set(1);
    std::mutex mu;
    std::vector<std::string> order;  // the asset of each event, as it arrives
    std::vector<std::unique_ptr<Collect>> pages;
    // One slot per call, sized beforehand, so that each coroutine can write to its own place by
    // index.
    std::vector<std::optional<Status>> results(3);
    const char* ids[] = {"a", "b", "a"};
    for (int i = 0; i < 3; ++i) {
        pages.push_back(std::make_unique<Collect>());
        std::string id = ids[i];
        // The id is captured by value, as it ends with the loop's turn; the list and its mutex
        // outlive all the calls.
        pages.back()->on_message = [&, id](const json&) {
            std::lock_guard lk(mu);
            order.push_back(id);
        };
    }
    run_all([&](asio::io_context& io) -> asio::awaitable<void> {
        // Spawns the three calls and returns at once. run_all's loop goes on until they have
        // finished, so they really do compete for the permit.
        for (int i = 0; i < 3; ++i) {
            auto peer = std::shared_ptr<command::Peer>(pages[i].get(), [](command::Peer*) {});
            auto req = request(ids[i], "clip.mp4", "video", 2'000'000, 320, 180, true, "none");
            asio::co_spawn(
                io,
                [&, i, peer, req]() -> asio::awaitable<void> {
                    results[i] = co_await prepare_asset(state_, req, command::Channel(peer, 1));
                },
                asio::detached);
        }
        co_return;
    });
    for (auto& r : results) ASSERT_TRUE(r && r->ok());
    // One permit: each preparation's events come as one block.
    std::vector<std::string> blocks;
    // Merges neighbours with the same id: a, a, b, b, a becomes a, b, a. Two runs of "a" in a row
    // would merge too and give two blocks, so three also shows that "b" ran between them.
    for (auto& id : order)
        if (blocks.empty() || blocks.back() != id) blocks.push_back(id);
    EXPECT_EQ(blocks.size(), 3u) << ::testing::PrintToString(order);
    // The second "a" waited for the first and found everything made.
    EXPECT_EQ(pages[2]->types(), (std::vector<std::string>{"poster", "sprite", "peaks", "speech"}));
}

namespace {

// Reads the whole file unchanged. One that cannot be opened gives an empty string, not an error.
std::string bytes_of(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

// The one decode after the proxy makes what each step makes alone from the proxy: the sprite sheet, the
// peaks and the speech track byte for byte, and logs that give the same silences, scene cuts, frame
// statistics and rhythm samples. The clip has three shots and two pauses, so every log has lines to read.
TEST_F(Prepare, TheSharedDecodeMakesWhatEachStepMakesAlone) {
    const fs::path clip = src_ / "cuts.mp4";
    // Three pictures of two seconds each give cuts at 2 and 4 seconds, and the tone is muted from
    // 1.5 to 2.5 and from 4 to 5. One pause spans a cut and the other starts on one.
    ffmpeg(
        "-f lavfi -i testsrc2=s=320x180:r=30:d=2 -f lavfi -i smptebars=s=320x180:r=30:d=2 "
        "-f lavfi -i color=c=red:s=320x180:r=30:d=2 "
        "-f lavfi -i \"sine=f=440:d=6,volume=enable='between(t,1.5,2.5)+between(t,4,5)':volume=0\" "
        "-filter_complex \"[0:v][1:v][2:v]concat=n=3:v=1:a=0,format=yuv420p[v]\" -map \"[v]\" -map 3:a "
        "-c:v libx264 -preset ultrafast -c:a aac -t 6 " +
        clip.string());
    // SetUp has already run, so this new file is not yet known.
    state_.known_path_add(clip);
    Collect page;
    ASSERT_TRUE(prepare(request("cuts", "cuts.mp4", "video", 6'000'000, 320, 180, true, "video"), page).ok());
    EXPECT_EQ(page.types(),
              (std::vector<std::string>{"poster", "progress", "proxy", "sprite", "peaks", "speech", "analysis:silences",
                                        "analysis:scenes", "analysis:shots", "analysis:rhythm"}));
    // Counts this asset's rows in a table; the query runs inside the slot call.
    auto rows = [&](const char* table) {
        return state_.with_project_slot([&](std::optional<state::OpenProject>& p) {
            return p->db->execAndGet(std::string("SELECT COUNT(*) FROM ") + table + " WHERE asset_id = 'cuts'")
                .getInt64();
        });
    };
    // Two cuts make three scenes, and each scene here is a single shot.
    EXPECT_EQ(rows("scenes"), 3);
    EXPECT_EQ(rows("silences"), 2);
    EXPECT_EQ(rows("shots"), 3);
    // The proxy that the preparation just made is the common input of both ways, so differences
    // can come from the decoding alone.
    const process::Input proxy(root_ / "proxies" / "cuts.mp4", kProxyFormat);

    // Asks for all the steps' results at once. The poster and the keyframes' pictures are left
    // out, as they belong to the run that makes the proxy.
    SharedWanted all;
    all.sprite = sprite_layout(6'000'000, 320, 180);
    all.peaks = all.speech = all.silences = all.scenes = all.shots = all.rhythm = true;
    std::optional<Result<SharedMade>> shared;
    std::optional<Result<fs::path>> sprite, peaks, speech;
    std::optional<Result<std::string>> silences_log, scenes_log, shots_log, rhythm_bytes;
    run_all([&](asio::io_context&) -> asio::awaitable<void> {
        state::JobHandle handle;
        // The ids "one" and "alone" keep the two sets of files apart in the same project.
        shared.emplace(co_await shared_decode_run(root_, "one", proxy, all, handle));
        sprite.emplace(co_await sprite_make(root_, "alone", *all.sprite, proxy));
        peaks.emplace(co_await peaks_make(root_, "alone", proxy, handle));
        speech.emplace(co_await speech_make(root_, "alone", proxy, 6'000'000, handle));
        // Reads the speech file made just above, so the order of these steps matters.
        silences_log.emplace(co_await analysis::analysis_run(
            process::Input(root_ / "speech" / "alone.wav", kSpeechFormat), "-af", analysis::kSilenceFilter));
        scenes_log.emplace(co_await analysis::analysis_run(proxy, "-vf", analysis::kSceneFilter));
        shots_log.emplace(co_await analysis::ffmpeg_log_run(shots::shot_stats_args(proxy, true)));
    });
    ASSERT_TRUE(shared && shared->ok());
    const SharedMade& made = **shared;
    ASSERT_TRUE(sprite->ok() && peaks->ok() && speech->ok() && silences_log->ok() && scenes_log->ok() &&
                shots_log->ok());

    // These have to be present before they are dereferenced below; a result that was not asked for
    // or not made is empty.
    ASSERT_TRUE(made.sprite && made.speech && made.peaks && made.rhythm);
    EXPECT_EQ(bytes_of(*made.sprite), bytes_of(**sprite));
    EXPECT_EQ(bytes_of(*made.speech), bytes_of(**speech));
    // The shared decode hands its levels back in memory, while the separate step writes them to a
    // file.
    const std::string levels = bytes_of(**peaks);
    EXPECT_EQ(std::string(made.peaks->begin(), made.peaks->end()), levels);

    ASSERT_TRUE(made.silences_log && made.scenes_log && made.shots_log);
    // Reduced to start and end pairs, which can be compared and printed as a whole.
    auto silences = [](const std::string& log) {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const auto& s : analysis::silences_parse(log, 6'000'000)) out.emplace_back(s.start_us, s.end_us);
        return out;
    };
    EXPECT_EQ(silences(*made.silences_log), silences(**silences_log));
    // Two empty lists would be equal as well, so the count is checked on its own; the same goes
    // for the cuts and the frames.
    EXPECT_EQ(silences(*made.silences_log).size(), 2u);
    auto cuts = [](const std::string& log) {
        std::vector<std::pair<int64_t, double>> out;
        for (const auto& c : analysis::scene_cuts_parse(log)) out.emplace_back(c.t_us, c.score);
        return out;
    };
    EXPECT_EQ(cuts(*made.scenes_log), cuts(**scenes_log));
    EXPECT_EQ(cuts(*made.scenes_log).size(), 2u);
    auto stats = [](const std::string& log) {  // as text: a red frame's blur is not a number
        std::vector<std::string> out;
        for (const auto& f : shots::frame_stats_parse(log)) {
            std::ostringstream line;
            // Seventeen digits tell any two different doubles apart. The comparison goes through
            // text because a NaN is not equal to itself, while its printed form is.
            line << std::setprecision(17) << f.t_us << ' ' << f.yavg << ' ' << f.ylow << ' ' << f.yhigh << ' '
                 << f.satavg << ' ' << f.ydif << ' ' << (f.blur ? std::to_string(*f.blur) : "none");
            out.push_back(line.str());
        }
        return out;
    };
    EXPECT_EQ(stats(*made.shots_log), stats(**shots_log));
    // Six seconds at four frames a second.
    EXPECT_EQ(stats(*made.shots_log).size(), 24u);  // four a second

    const fs::path raw = root_ / "rhythm.f32";
    // Makes the rhythm's input by hand, as mono float samples at the analysis' rate and cut at its
    // longest duration, to compare with what the shared run collected.
    ffmpeg("-i " + (root_ / "proxies" / "cuts.mp4").string() + " -t " + std::to_string(rhythm::kLongestSeconds) +
           " -vn -ac 1 -ar " + std::to_string(rhythm::kSampleRate) + " -f f32le " + raw.string());
    const std::string alone = bytes_of(raw);
    EXPECT_EQ(std::vector<float>(*made.rhythm), rhythm::rhythm_samples_from_bytes(std::span<const uint8_t>(
                                                    reinterpret_cast<const uint8_t*>(alone.data()), alone.size())));
    // The sprite and the speech track belong to the caller after a shared run. They are removed
    // here so that they do not count as leftovers below.
    fs::remove(*made.sprite);
    fs::remove(*made.speech);
    fs::remove(raw);
    EXPECT_TRUE(leftovers().empty());
}

namespace {

// The decoded picture's grey levels (the sprite sheets are compared as pictures: two JPEGs of nearly the same
// frames differ in many bytes).
std::string grey_of(const fs::path& jpg, const fs::path& out) {
    // One byte a pixel and no header, so the same index in two such files is the same place in two
    // pictures of equal size.
    ffmpeg("-i " + jpg.string() + " -f rawvideo -pix_fmt gray " + out.string());
    return bytes_of(out);
}

// Signal to difference ratio in dB over the common length.
template <class T>
double snr_db(const std::vector<T>& ref, const std::vector<T>& other) {
    double sig = 0, diff = 0;
    for (std::size_t i = 0; i < std::min(ref.size(), other.size()); ++i) {
        sig += double(ref[i]) * double(ref[i]);
        diff += (double(ref[i]) - double(other[i])) * (double(ref[i]) - double(other[i]));
    }
    // The lower bound keeps identical inputs from dividing by zero; they give a very large ratio.
    return 10 * std::log10(sig / std::max(diff, 1e-12));
}

std::vector<int16_t> wav_samples(const fs::path& wav) {
    const std::string b = bytes_of(wav);
    std::vector<int16_t> out;
    // Starts behind 44 bytes, the length of a WAV header with just a format and a data chunk. The
    // low byte comes first, and both go through an unsigned type, as a negative char would spread
    // its sign over the other byte.
    for (std::size_t i = 44; i + 1 < b.size(); i += 2)
        out.push_back(static_cast<int16_t>(static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8)));
    return out;
}

}  // namespace

// The proxy made in the same run as the steps' branches is the proxy its run alone makes, byte for byte,
// whatever the sound's rate and layout. The branches there measure the frames and samples the encoder takes,
// not the proxy decoded again, so their values differ from the separate decode by the encoder's loss only:
// the same scene cuts and pause count, pauses within a few milliseconds, frame statistics within a few levels.
TEST_F(Prepare, TheProxysOwnRunMakesTheSameProxyAndNearlyTheSameAnalyses) {
    struct Case {
        const char* name;
        const char* sound;  // the source's sound: layout and rate
    };
    // The three differ in channels and rate, because the joint run has to turn each into the same
    // speech, peaks and rhythm formats while the encoder takes the sound as well.
    for (const Case& c : {Case{"mono44", "aformat=channel_layouts=mono,aresample=44100"},
                          Case{"stereo48", "aformat=channel_layouts=stereo,aresample=48000"},
                          Case{"six32", "aformat=channel_layouts=5.1,aresample=32000"}}) {
        // Names the case in each failure message of this turn.
        SCOPED_TRACE(c.name);
        const fs::path clip = src_ / (std::string(c.name) + ".mp4");
        ffmpeg(
            "-f lavfi -i testsrc2=s=320x180:r=30:d=2 -f lavfi -i smptebars=s=320x180:r=30:d=2 "
            "-f lavfi -i color=c=red:s=320x180:r=30:d=2 "
            "-f lavfi -i \"sine=f=440:d=6,volume=enable='between(t,1.5,2.5)+between(t,4,5)':volume=0," +
            std::string(c.sound) +
            "\" -filter_complex \"[0:v][1:v][2:v]concat=n=3:v=1:a=0,format=yuv420p[v]\" -map \"[v]\" -map 3:a "
            "-c:v libx264 -preset ultrafast -c:a aac -t 6 " +
            clip.string());
        // The clip goes into src_ during the test, so it has to be made known here.
        state_.known_path_add(clip);
        PrepareRequest req = request(c.name, "", "video", 6'000'000, 320, 180, true, "video");
        req.path = clip;
        req.source_formats = "mov";  // the reader the preparation's probe finds for an MP4
        // Checked first, since the joint run can also end without an error and without a result,
        // as its optional shows.
        ASSERT_TRUE(fused_proxy_fits(req));
        SharedWanted all;
        all.sprite = sprite_layout(6'000'000, 320, 180);
        all.peaks = all.speech = all.silences = all.scenes = all.shots = all.rhythm = true;
        SharedWanted fused_all = all;  // and the poster and the keyframes' pictures, which only this run makes
        // A tenth of six seconds: the poster is the picture at 0.600.
        fused_all.poster_seek = poster_seek_text(6'000'000);
        fused_all.keyframes = true;
        // A second id, so that the proxy and the poster made alone do not overwrite those of the
        // joint run.
        PrepareRequest alone_req = req;
        alone_req.asset_id = std::string(c.name) + "_alone";

        Collect page;
        auto peer = std::shared_ptr<command::Peer>(&page, [](command::Peer*) {});
        // Three outcomes: an error, success with nothing made, or a finished set. The checks below
        // accept the last one only.
        std::optional<Result<std::optional<FusedMade>>> fused;
        std::optional<Result<fs::path>> alone, poster_alone;
        std::optional<Result<SharedMade>> ref;
        bool gate_opened = false;
        run_all([&](asio::io_context&) -> asio::awaitable<void> {
            state::JobHandle handle;
            const command::Channel channel(peer, 1);
            // Created closed and handed to the run, which must have opened it by the time it
            // returns.
            ProgressGate gate(channel, false);
            fused.emplace(co_await fused_proxy_run(state_, root_, req, fused_all, handle, channel, gate));
            gate_opened = gate.is_open();
            poster_alone.emplace(
                co_await poster_make(root_, alone_req.asset_id, 6'000'000, process::Input(clip, "mov")));
            // Given an empty channel, so the page holds the joint run's events and no others.
            alone.emplace(co_await proxy_video_make(state_, root_, alone_req, handle, command::Channel()));
            // The reference is decoded from the proxy made alone; without that proxy there is
            // nothing to decode, and the assertion after the run reports it.
            if (alone->ok())
                ref.emplace(
                    co_await shared_decode_run(root_, "ref", process::Input(**alone, kProxyFormat), all, handle));
        });
        ASSERT_TRUE(fused && fused->ok() && fused->value().has_value());
        ASSERT_TRUE(alone && alone->ok() && ref && ref->ok() && poster_alone && poster_alone->ok());
        const FusedMade& f = *fused->value();
        const SharedMade& r = **ref;
        // The poster first, then the proxy's progress, its last at 1.
        EXPECT_TRUE(gate_opened);
        EXPECT_EQ(page.types(), (std::vector<std::string>{"poster", "progress"}));
        EXPECT_EQ(page.last("progress")["progress"], 1.0);
        // The joint run puts the finished proxy at its final path itself, unlike the sprite and
        // the speech track.
        EXPECT_EQ(f.proxy, proxy_video_path(root_, c.name));
        EXPECT_EQ(bytes_of(f.proxy), bytes_of(**alone));
        // The poster is the source's picture at the seek, byte for byte the one its own run makes.
        EXPECT_EQ(page.last("poster")["path"], poster_path(root_, c.name).string());
        EXPECT_EQ(bytes_of(poster_path(root_, c.name)), bytes_of(**poster_alone));

        // One picture per sampled frame: the very frame the statistics measured (the sampler keeps, for each
        // quarter second, the last frame nearest it: at 30 fps the frame up to 0.1 s after the time it is
        // given, where a keyframe cut at that time shows the first frame from it). Against the same sampling
        // of the proxy alone: the encoder's loss only, within a few grey levels on average.
        ASSERT_TRUE(f.shared.keyframes && f.shared.shots_log);
        const auto sampled = shots::frame_stats_parse(*f.shared.shots_log);
        // Pictures and statistics are matched by position, so their numbers must agree before the
        // index is used for both.
        ASSERT_EQ(f.shared.keyframe_count, sampled.size());
        const fs::path ref_frames = root_ / "ref_frames";
        fs::create_directories(ref_frames);
        // Numbering starts at 0 with six digits, to give the same names as keyframe_frame_name(),
        // which is used for both folders below.
        ffmpeg("-i " + (**alone).string() + " -vf fps=4,scale=384:-2 -q:v 4 -start_number 0 -f image2 " +
               (ref_frames / "%06d.jpg").string());
        // Holds the largest mean difference of any frame, so one wrong picture is not averaged
        // away among the good ones.
        double worst = 0;
        for (std::size_t i = 0; i < sampled.size(); ++i) {
            const std::string a = grey_of(*f.shared.keyframes / keyframe_frame_name(i), root_ / "a.grey"),
                              b = grey_of(ref_frames / keyframe_frame_name(i), root_ / "b.grey");
            // Stops on a different size; the loop below indexes both by the length of the first.
            ASSERT_EQ(a.size(), b.size()) << "frame " << i;
            double diff = 0;
            // The bytes are widened as unsigned: grey 200 held in a signed char is -56, and
            // against 100 it would count as 156 apart instead of 100.
            for (std::size_t k = 0; k < a.size(); ++k)
                diff += std::abs(int(static_cast<uint8_t>(a[k])) - int(static_cast<uint8_t>(b[k])));
            worst = std::max(worst, diff / double(a.size()));
        }
        EXPECT_LT(worst, 3.0);
        // Puts the measured value into the test report, where it can be seen approaching the limit
        // before it fails.
        RecordProperty(std::string(c.name) + "_keyframe_grey_worst", std::to_string(worst));
        fs::remove_all(ref_frames);
        fs::remove_all(*f.shared.keyframes);

        ASSERT_TRUE(f.shared.sprite && r.sprite && f.shared.peaks && r.peaks && f.shared.speech && r.speech);
        // Writes over the last keyframe's grey files, which are no longer needed.
        const std::string a = grey_of(*f.shared.sprite, root_ / "a.grey"), b = grey_of(*r.sprite, root_ / "b.grey");
        ASSERT_EQ(a.size(), b.size());
        double grey_diff = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            grey_diff += std::abs(int(static_cast<uint8_t>(a[i])) - int(static_cast<uint8_t>(b[i])));
        EXPECT_LT(grey_diff / double(a.size()), 3.0);

        // The same number of levels, so a shift in time cannot hide behind the tolerance of the
        // single values.
        ASSERT_EQ(f.shared.peaks->size(), r.peaks->size());
        for (std::size_t i = 0; i < r.peaks->size(); ++i)
            EXPECT_NEAR((*f.shared.peaks)[i], (*r.peaks)[i], 3) << "level " << i;
        const auto speech_f = wav_samples(*f.shared.speech), speech_r = wav_samples(*r.speech);
        // The lengths may differ by one AAC frame. Its 1024 samples last longest at 32,000 a
        // second, the lowest rate here, and make 512 samples at 16,000; one more is left for
        // rounding.
        EXPECT_NEAR(double(speech_f.size()), double(speech_r.size()), 16000 * 1024 / 32000 + 1);
        // 20 dB means the difference holds less than a hundredth of the signal's energy. A shift
        // of the whole track would fail here, even with equal lengths.
        EXPECT_GT(snr_db(speech_r, speech_f), 20);
        ASSERT_TRUE(f.shared.rhythm && r.rhythm);
        EXPECT_GT(snr_db(*r.rhythm, *f.shared.rhythm), 20);

        auto silences = [](const std::string& log) { return analysis::silences_parse(log, 6'000'000); };
        const auto sil_f = silences(*f.shared.silences_log), sil_r = silences(*r.silences_log);
        ASSERT_EQ(sil_f.size(), 2u);
        ASSERT_EQ(sil_r.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            // 25 milliseconds, in microseconds: the encoder's loss can move the moment at which
            // the sound falls below the threshold.
            EXPECT_NEAR(double(sil_f[i].start_us), double(sil_r[i].start_us), 25'000);
            EXPECT_NEAR(double(sil_f[i].end_us), double(sil_r[i].end_us), 25'000);
        }
        const auto cuts_f = analysis::scene_cuts_parse(*f.shared.scenes_log);
        const auto cuts_r = analysis::scene_cuts_parse(*r.scenes_log);
        ASSERT_EQ(cuts_f.size(), 2u);
        ASSERT_EQ(cuts_r.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            // A cut lies on a frame, and both runs see the same frames, so the times must be
            // equal; the score alone may drift with the encoder's loss.
            EXPECT_EQ(cuts_f[i].t_us, cuts_r[i].t_us);
            EXPECT_NEAR(cuts_f[i].score, cuts_r[i].score, 0.05);
        }
        const auto st_f = shots::frame_stats_parse(*f.shared.shots_log);
        const auto st_r = shots::frame_stats_parse(*r.shots_log);
        ASSERT_EQ(st_f.size(), st_r.size());
        for (std::size_t i = 0; i < st_r.size(); ++i) {
            // Both sample the same moments, which is what allows the values to be compared frame
            // by frame.
            EXPECT_EQ(st_f[i].t_us, st_r[i].t_us);
            EXPECT_NEAR(st_f[i].yavg, st_r[i].yavg, 2);
            EXPECT_NEAR(st_f[i].satavg, st_r[i].satavg, 2);
            EXPECT_NEAR(st_f[i].ydif, st_r[i].ydif, 3);
            // Whether a blur value was logged at all must agree, even where the value itself is
            // not a number.
            EXPECT_EQ(st_f[i].blur.has_value(), st_r[i].blur.has_value());
            // A plain red frame has no edges to measure and its blur is not finite; comparing that
            // by distance would fail for equal results.
            if (st_f[i].blur && st_r[i].blur && std::isfinite(*st_r[i].blur)) {
                EXPECT_NEAR(*st_f[i].blur, *st_r[i].blur, 1.5) << "frame " << i;
            }
        }
        // Both runs leave their sprite and speech files to the caller, so they are cleared each
        // turn, before the check for leftovers after the loop.
        for (const auto& p : {*f.shared.sprite, *r.sprite, *f.shared.speech, *r.speech}) fs::remove(p);
    }
    EXPECT_TRUE(leftovers().empty());
}
