// What the backend relies on of Debian's FFmpeg 5.1 and ffprobe: the ffprobe JSON members, -progress
// lines, the filters' log lines, raw audio output, exit codes and the version line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "process/tools.hpp"
#include "support/run_coro.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::process;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The tests hand over their bodies as coroutines. Such a body can use EXPECT_ but not ASSERT_,
// because a fatal assertion does a plain return, which a coroutine does not allow; where going on
// makes no sense the bodies test the result again and co_return.
template <class F>
void run(F f) {
    zuv::testing::run_coro(std::move(f), std::chrono::seconds(120));
}

// One run to the end: exit status, every stdout line, the whole of stderr (lossy).
struct FfRun {
    // Keeps its default value when waiting for the child fails.
    ExitStatus status;
    std::vector<std::string> out;
    std::string err;
};

// Starts ffmpeg with stdout and stderr on pipes, drains both and then waits for the exit status. A
// non-zero exit is no failure here; the caller judges r.status and prints r.err.
asio::awaitable<FfRun> ffmpeg(std::vector<std::string> args) {
    FfRun r;
    auto path = ffmpeg_path();
    EXPECT_TRUE(path.ok());
    Command cmd = tool_command(*path);
    cmd.arg("-hide_banner");
    // Without this ffmpeg listens on its standard input for key commands while it converts.
    cmd.arg("-nostdin");
    for (auto& a : args) cmd.arg(a);
    cmd.out = Stdio::Pipe;
    cmd.err = Stdio::Pipe;
    auto child = ChildProcess::start(co_await asio::this_coro::executor, cmd);
    EXPECT_TRUE(child.ok());
    std::vector<std::string>* out = &r.out;
    // The lambda captures by reference, so child and out must outlive it; both stay in this
    // coroutine's frame until the joint wait below is over.
    auto read_out = [&]() -> asio::awaitable<void> {
        LineReader lines(*child->out());
        while (auto l = co_await lines.next()) out->push_back(*l);
    };
    using namespace asio::experimental::awaitable_operators;
    // Both pipes are read at the same time. If one were read to its end first, a child that fills
    // the other pipe would block in its write and never finish. read_out gives no value, so the
    // joint result is just the bytes of stderr.
    auto both = co_await (read_out() && read_to_end(*child->err()));
    r.err = utf8_lossy(both);
    auto st = co_await child->wait();
    EXPECT_TRUE(st.ok());
    if (st.ok()) r.status = *st;
    co_return r;
}

// Makes the clip once for the whole suite. Tests that write a file put it beside the clip under a
// name of their own, so no test depends on another having run.
class Media : public ::testing::Test {
protected:
    // Static because the suite's set-up and tear-down are static; it also lets the lambdas use it
    // without a capture.
    static inline fs::path dir;
    static void SetUpTestSuite() {
        std::random_device rd;
        // The random number and the process id keep test runs that overlap out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("zuv-ffmpeg-" + std::to_string(rd()) + std::to_string(::getpid()));
        fs::create_directories(dir);
        // 2 s of test picture with a tone for 1 s, then silence; H.264/AAC in MP4.
        run([]() -> asio::awaitable<void> {
            // The sine sounds for 1 s and apad fills it up to 2 s, so silence begins at 1.0 s, the
            // value the silencedetect test expects.
            std::vector<std::string> a{"-v",
                                       "error",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc=duration=2:size=160x120:rate=25",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=440:duration=1,apad=whole_dur=2",
                                       "-c:v",
                                       "libx264",
                                       "-pix_fmt",
                                       "yuv420p",
                                       "-c:a",
                                       "aac",
                                       "-shortest",
                                       "-y",
                                       (dir / "clip.mp4").string()};
            FfRun r = co_await ffmpeg(std::move(a));
            EXPECT_TRUE(r.status.success()) << r.err;
        });
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The overload with an error code reports a folder it cannot remove there instead of
        // throwing.
        fs::remove_all(dir, ec);
    }
    static std::string clip() { return (dir / "clip.mp4").string(); }
};

}  // namespace

TEST_F(Media, FfprobeJsonHasTheMembersTheProbeReads) {
    run([]() -> asio::awaitable<void> {
        auto probe = ffprobe_path();
        EXPECT_TRUE(probe.ok());
        std::vector<std::string> a{"-v", "error", "-print_format", "json", "-show_format", "-show_streams", clip()};
        auto out = co_await tool_output(*probe, std::move(a));
        EXPECT_TRUE(out.ok());
        if (!out.ok()) co_return;
        // j is not const, so [] on a missing member puts a null there. A member ffprobe leaves out
        // therefore shows up as a failed type check.
        json j = json::parse(*out);
        EXPECT_TRUE(j["format"]["format_name"].is_string());
        // ffprobe gives a comma-separated list of names for this container, hence a search and not
        // a comparison.
        EXPECT_NE(j["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
        EXPECT_TRUE(j["format"]["duration"].is_string());
        // The duration is text and has to be parsed. The 0.1 s leaves room for the audio, which
        // AAC stores in whole frames.
        EXPECT_NEAR(std::stod(j["format"]["duration"].get<std::string>()), 2.0, 0.1);
        bool video = false, audio = false;
        for (auto& s : j["streams"]) {
            EXPECT_TRUE(s["codec_type"].is_string());
            EXPECT_TRUE(s["codec_name"].is_string());
            EXPECT_TRUE(s["disposition"].is_object());
            // The flag is a number, not a JSON boolean, so it must not be read as one.
            EXPECT_TRUE(s["disposition"]["attached_pic"].is_number_integer());
            if (s["codec_type"] == "video") {
                video = true;
                EXPECT_EQ(s["codec_name"], "h264");
                EXPECT_EQ(s["width"], 160);
                EXPECT_EQ(s["height"], 120);
                EXPECT_EQ(s["pix_fmt"], "yuv420p");
                // Rates come as a fraction in text, so a reader has to split and divide them.
                EXPECT_EQ(s["avg_frame_rate"], "25/1");
                EXPECT_EQ(s["r_frame_rate"], "25/1");
                EXPECT_TRUE(s["tags"].is_object());
            }
            if (s["codec_type"] == "audio") {
                audio = true;
                EXPECT_EQ(s["codec_name"], "aac");
            }
        }
        // The checks in the loop say nothing about a stream that is absent; this makes sure both
        // kinds were seen.
        EXPECT_TRUE(video && audio);
    });
}

TEST_F(Media, RotationOfMp4IsInSideDataNotATag) {
    run([]() -> asio::awaitable<void> {
        fs::path rot = dir / "rot.mp4";
        // The streams are copied and not encoded again, so the picture stays 160x120 and the
        // rotation is carried by metadata alone.
        std::vector<std::string> a{"-v",   "error",           "-i",        clip(), "-c",
                                   "copy", "-metadata:s:v:0", "rotate=90", "-y",   rot.string()};
        FfRun r = co_await ffmpeg(std::move(a));
        EXPECT_TRUE(r.status.success()) << r.err;
        auto probe = ffprobe_path();
        std::vector<std::string> p{"-v", "error", "-print_format", "json", "-show_streams", rot.string()};
        auto out = co_await tool_output(*probe, std::move(p));
        EXPECT_TRUE(out.ok());
        if (!out.ok()) co_return;
        json j = json::parse(*out);
        bool found = false;
        for (auto& s : j["streams"])
            if (s["codec_type"] == "video" && s.contains("side_data_list"))
                for (auto& sd : s["side_data_list"])
                    if (sd.contains("rotation")) {
                        found = true;
                        EXPECT_TRUE(sd["rotation"].is_number_integer());
                        // Only the size of the angle is held to; 90 and -90 both pass.
                        EXPECT_EQ(std::abs(sd["rotation"].get<int>()), 90);
                        EXPECT_FALSE(s.contains("tags") && s["tags"].contains("rotate"));
                    }
        EXPECT_TRUE(found) << *out;
    });
}

TEST_F(Media, ProgressLinesGiveOutTimeInMicroseconds) {
    run([]() -> asio::awaitable<void> {
        // -progress pipe:1 sends key=value lines to stdout, apart from the log on stderr, so they
        // arrive in r.out.
        std::vector<std::string> a{"-i",
                                   clip(),
                                   "-y",
                                   "-progress",
                                   "pipe:1",
                                   "-nostats",
                                   "-c:v",
                                   "libx264",
                                   "-c:a",
                                   "aac",
                                   (dir / "out.mp4").string()};
        FfRun r = co_await ffmpeg(std::move(a));
        EXPECT_TRUE(r.status.success()) << r.err;
        // With no usable time line this stays at -1, far outside the range accepted below.
        int64_t last = -1;
        bool end = false;
        for (auto& l : r.out) {
            // The prefix is 12 characters long, so "out_time_us=2000000" gives 2000000. N/A is
            // skipped because stoll would throw on it. Each later line overwrites the value, which
            // leaves the final time.
            if (l.rfind("out_time_us=", 0) == 0 && l != "out_time_us=N/A") last = std::stoll(l.substr(12));
            if (l == "progress=end") end = true;
        }
        EXPECT_TRUE(end);
        // 2 s are 2,000,000 microseconds, give or take 0.1 s. A value in milliseconds, about 2000,
        // would fail.
        EXPECT_NEAR(static_cast<double>(last), 2e6, 1e5);
    });
}

TEST_F(Media, SilencedetectPrintsStartAndEnd) {
    run([]() -> asio::awaitable<void> {
        // There is no "-v error" here: the filter reports through the log at info level, and a
        // stricter level would hide its lines.
        std::vector<std::string> a{"-nostats", "-i",   clip(), "-vn", "-af", "silencedetect=noise=-50dB:d=0.3",
                                   "-f",       "null", "-"};
        FfRun r = co_await ffmpeg(std::move(a));
        EXPECT_TRUE(r.status.success()) << r.err;
        auto s = r.err.find("silence_start: ");
        EXPECT_NE(s, std::string::npos) << r.err;
        if (s != std::string::npos) {
            // "silence_start: " is 15 characters long; stod reads the number after it and stops at
            // the first character that does not belong to it.
            EXPECT_NEAR(std::stod(r.err.substr(s + 15)), 1.0, 0.1);
        }
        EXPECT_NE(r.err.find("silence_end: "), std::string::npos) << r.err;
    });
}

TEST_F(Media, SceneSignalstatsAndBlurMetadataLines) {
    run([]() -> asio::awaitable<void> {
        // gte(scene,0) holds for every frame, so select drops none but still works out the scene
        // score. The first metadata=print writes that score, the second the values signalstats and
        // blurdetect have added to the frame by then.
        std::vector<std::string> a{
            "-nostats", "-i",   clip(),
            "-an",      "-vf",  "select='gte(scene,0)',metadata=print,signalstats,blurdetect,metadata=print",
            "-f",       "null", "-"};
        FfRun r = co_await ffmpeg(std::move(a));
        EXPECT_TRUE(r.status.success()) << r.err;
        // Only the presence of each key is checked, not its value.
        for (const char* key :
             {"pts_time:", "lavfi.scene_score=", "lavfi.signalstats.YAVG=", "lavfi.signalstats.YLOW=",
              "lavfi.signalstats.YHIGH=", "lavfi.signalstats.SATAVG=", "lavfi.signalstats.YDIF=", "lavfi.blur="})
            EXPECT_NE(r.err.find(key), std::string::npos) << key;
    });
}

TEST_F(Media, RawAudioOutputHasTheExpectedSize) {
    run([]() -> asio::awaitable<void> {
        auto path = ffmpeg_path();
        std::vector<std::string> s16{"-hide_banner", "-nostdin", "-v",  "error", "-i", clip(),  "-vn",
                                     "-ac",          "1",        "-ar", "8000",  "-f", "s16le", "-"};
        auto a = co_await tool_output(*path, std::move(s16));
        EXPECT_TRUE(a.ok());
        if (a.ok()) {
            // 2 s x 8000 samples x 2 bytes are 32,000 bytes of mono sound; the tolerance of 1,600
            // bytes is 0.1 s.
            EXPECT_NEAR(static_cast<double>(a->size()), 2.0 * 8000 * 2, 8000 * 2 * 0.1);
        }
        std::vector<std::string> f32{"-hide_banner", "-nostdin", "-v",  "error", "-i", clip(),  "-vn",
                                     "-ac",          "1",        "-ar", "22050", "-f", "f32le", "-"};
        auto b = co_await tool_output(*path, std::move(f32));
        EXPECT_TRUE(b.ok());
        if (b.ok()) {
            // Floats take 4 bytes: 2 x 22050 x 4 = 176,400 bytes, with 8,820 bytes or 0.1 s to
            // spare.
            EXPECT_NEAR(static_cast<double>(b->size()), 2.0 * 22050 * 4, 22050 * 4 * 0.1);
        }
    });
}

// Uses no fixture, since nothing here needs the clip.
TEST(Ffmpeg, VersionLineFiltersAndFailures) {
    run([]() -> asio::awaitable<void> {
        auto path = ffmpeg_path();
        EXPECT_TRUE(path.ok());
        if (!path.ok()) co_return;
        std::vector<std::string> v{"-hide_banner", "-version"};
        auto ver = co_await tool_output(*path, std::move(v));
        EXPECT_TRUE(ver.ok());
        if (ver.ok()) {
            // rfind from position 0 tests the start only, so 5.1 with any suffix passes.
            EXPECT_EQ(ver->rfind("ffmpeg version 5.1", 0), 0u) << ver->substr(0, 60);
        }

        std::vector<std::string> f{"-hide_banner", "-filters"};
        auto filters = co_await tool_output(*path, std::move(f));
        EXPECT_TRUE(filters.ok());
        if (filters.ok()) {
            // The spaces around each name make it match a whole column: without them "scale" would
            // be found in "zscale" and "pad" in "apad".
            for (const char* name : {" blurdetect ", " silencedetect ", " signalstats ", " zscale ", " tonemap ",
                                     " select ", " metadata ", " tile ", " pad ", " fps ", " scale "})
                EXPECT_NE(filters->find(name), std::string::npos) << name;
        }

        std::vector<std::string> e{"-hide_banner", "-encoders"};
        auto enc = co_await tool_output(*path, std::move(e));
        EXPECT_TRUE(enc.ok());
        if (enc.ok()) {
            // The list shows what ffmpeg was built with, so h264_nvenc can be found on a machine
            // without such a graphics card.
            for (const char* name : {" libx264 ", " libx265 ", " aac ", " pcm_s16le ", " h264_nvenc "})
                EXPECT_NE(enc->find(name), std::string::npos) << name;
        }

        // A missing filter fails with a text holding "No such filter" in the last lines.
        std::vector<std::string> bad{
            "-hide_banner", "-nostdin",        "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.1",
            "-vf",          "nosuchfilterzuv", "-f", "null",  "-"};
        // tool_output must turn the failed run into an error; its text has to carry what ffmpeg
        // wrote on stderr.
        auto failed = co_await tool_output(*path, std::move(bad));
        EXPECT_FALSE(failed.ok());
        if (!failed.ok()) {
            EXPECT_NE(failed.error().display().find("No such filter"), std::string::npos) << failed.error().display();
        }
    });
}
