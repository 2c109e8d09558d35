// Reading ffprobe reports, and import_media on files made by FFmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "probe/import.hpp"
#include "probe/probe.hpp"
#include "process/input.hpp"
#include "shell/scope.hpp"
#include "state/state.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::probe;

namespace {

// Drives one coroutine to its end on a private io_context, so a plain test body can call awaitable
// code. run_for returns as soon as the work is done, and the 60 second cap keeps a stuck child
// process from hanging the suite.
template <class T>
T run(asio::awaitable<T> a) {
    asio::io_context io;
    // The result travels through an optional, so T needs no default constructor. Capturing it by
    // reference works because io runs inside this same frame.
    std::optional<T> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(a)); }, asio::detached);
    io.run_for(std::chrono::seconds(60));
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
}

// The arguments are joined into one shell command, so file names passed here must not need
// quoting. ASSERT_EQ returns from this helper alone: the caller carries on, though the failure is
// recorded with the command text.
void ffmpeg(const std::string& args) {
    std::string cmd = "ffmpeg -nostdin -v error -y " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The 7 stands in for the file size, and the rotation test expects it back in size_bytes. On a
// parse error the caller gets a default MediaInfo, so its checks fail one by one and no error
// result is dereferenced.
MediaInfo parsed(const std::string& report) {
    auto r = probe_parse(report, 7);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? *r : MediaInfo{};
}

}  // namespace

// Runs each text through both parsing forms. The default form wants two parts around a single
// slash, while FractionOrWhole also takes a bare number.
TEST(FrameRate, ParsesOnlyTwoNonZeroUnsignedParts) {
    struct Case {
        std::optional<std::string> text;
        std::optional<Fps> want;
    };
    // A leading plus is accepted, a minus or a leading space is not. 4294967296 is 2^32, one past
    // the largest unsigned 32-bit value, and has to be refused.
    const Case cases[] = {
        {"30000/1001", Fps{30000, 1001}}, {"+25/1", Fps{25, 1}},          {"50/2", Fps{50, 2}},
        {std::nullopt, std::nullopt},     {"30", std::nullopt},           {"0/0", std::nullopt},
        {"25/0", std::nullopt},           {"1/2/3", std::nullopt},        {"-30/1", std::nullopt},
        {" 30/1", std::nullopt},          {"4294967296/1", std::nullopt},
    };
    for (const auto& c : cases) {
        // The view points into c.text, which outlives both parse calls. A missing text stays
        // nullopt, so the parser is also tried with no value at all.
        auto text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
        EXPECT_EQ(frame_rate_parse(text), c.want) << c.text.value_or("(none)");
        // Allowing a bare number ("-r 30") changes nothing else.
        auto whole = c.text == "30" ? std::optional<Fps>(Fps{30, 1}) : c.want;
        // Of the rows above, "30" alone changes its answer here: nullopt in the default form, 30/1
        // in this one.
        EXPECT_EQ(frame_rate_parse(text, RateForm::FractionOrWhole), whole) << c.text.value_or("(none)");
    }
    // A whole number gets the denominator 1, so "+24" becomes 24/1. Zero and trailing characters
    // are still refused.
    const Case bare[] = {{"+24", Fps{24, 1}}, {"0", std::nullopt}, {"24x", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : bare) EXPECT_EQ(frame_rate_parse(*c.text, RateForm::FractionOrWhole), c.want) << *c.text;
}

TEST(ProbeParse, ReadsRotationFramesRatesAndKinds) {
    // Side data -90 wins over a tag and swaps the sides.
    auto m = parsed(R"({"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"2.0000025"},
        "streams":[{"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"pix_fmt":"yuv420p",
        "avg_frame_rate":"0/0","r_frame_rate":"30/1","side_data_list":[{"x":1},{"rotation":-90}],
        "tags":{"rotate":"90"}},{"codec_type":"audio","codec_name":"aac"}]})");
    EXPECT_EQ(m.kind, "video");
    // 2.0000025 s is 2000002.5 microseconds. It must round up to 2000003, where truncation would
    // give 2000002.
    EXPECT_EQ(m.duration_us, 2000003);
    // -90 is brought into the 0 to 359 range as 270; the tag would have given 90. The first side
    // data entry has no rotation and must be passed over, not end the search.
    EXPECT_EQ(m.rotation, 270);
    EXPECT_EQ(m.width, 1080u);
    EXPECT_EQ(m.height, 1920u);
    // avg_frame_rate is 0/0 and gives no rate, so the value comes from r_frame_rate. With one
    // usable rate there is nothing to compare, and vfr stays false.
    EXPECT_EQ(m.fps, (Fps{30, 1}));
    EXPECT_FALSE(m.vfr);
    EXPECT_TRUE(m.has_audio);
    EXPECT_EQ(m.audio_codec, "aac");
    EXPECT_EQ(m.size_bytes, 7u);

    // The stream snippet is spliced into a 100x200 video stream, so w is 200 after a quarter turn
    // and 100 otherwise.
    struct Case {
        const char* stream;
        int32_t rotation;
        uint32_t w;
        bool vfr;
    };
    // 30000/1001 is about 29.97, close enough to 30 to count as constant, while 25 against 50 is
    // variable. In the last row 450.4 rounds to 450 and wraps to 90; it has no rates at all, which
    // also means vfr is false.
    const Case cases[] = {
        {R"("tags":{"rotate":"90"},"avg_frame_rate":"30000/1001","r_frame_rate":"30/1")", 90, 200, false},
        {R"("tags":{"rotate":"180"},"avg_frame_rate":"25/1","r_frame_rate":"50/1")", 180, 100, true},
        {R"("side_data_list":[{"rotation":450.4}])", 90, 200, false},
    };
    for (const auto& c : cases) {
        auto r =
            parsed(std::string(R"({"streams":[{"codec_type":"video","width":100,"height":200,)") + c.stream + "}]}");
        EXPECT_EQ(r.rotation, c.rotation) << c.stream;
        EXPECT_EQ(r.width, c.w) << c.stream;
        EXPECT_EQ(r.vfr, c.vfr) << c.stream;
        // These reports have no format section, and a missing duration reads as 0, not as an
        // error.
        EXPECT_EQ(r.duration_us, 0);
    }
}

TEST(ProbeParse, CoverArtStillsAndFailures) {
    // The picture is a video stream by type, but attached_pic keeps it from counting as one: kind
    // is audio, and its size and codec are not reported. The duration "N/A" is not a number and
    // reads as 0.
    auto cover = parsed(R"({"format":{"format_name":"mp3","duration":"N/A"},"streams":[
        {"codec_type":"video","codec_name":"mjpeg","width":500,"height":500,"disposition":{"attached_pic":1}},
        {"codec_type":"audio","codec_name":"mp3"}]})");
    EXPECT_EQ(cover.kind, "audio");
    EXPECT_EQ(cover.width, 0u);
    EXPECT_EQ(cover.duration_us, 0);
    EXPECT_EQ(cover.video_codec, std::nullopt);
    EXPECT_TRUE(cover.has_audio);

    // The report gives a still one frame's worth of time, 0.04 s at 25 fps. Both the duration and
    // the rate must be dropped for an image, while its size is kept.
    auto still = parsed(R"({"format":{"format_name":"png_pipe","duration":"0.04"},"streams":[
        {"codec_type":"video","codec_name":"png","width":64,"height":48,"avg_frame_rate":"25/1","r_frame_rate":"25/1"}]})");
    EXPECT_EQ(still.kind, "image");
    EXPECT_EQ(still.duration_us, 0);
    EXPECT_EQ(still.fps, std::nullopt);
    EXPECT_EQ(still.width, 64u);

    auto json = to_json(still);
    std::vector<std::string> keys;
    for (auto& [k, v] : json.items()) keys.push_back(k);
    // The comparison covers order as well as names. The list is not alphabetical, so a JSON object
    // that sorts its keys would fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "durationUs", "width", "height", "fps", "vfr", "rotation", "hdr",
                                              "hasAudio", "videoCodec", "audioCodec", "pixFmt", "sizeBytes"}));
    // A missing codec is written as null under its key, so readers find the same set of keys for
    // this still as for other media.
    EXPECT_TRUE(json["audioCodec"].is_null());

    auto none = probe_parse(R"({"streams":[{"codec_type":"data"}]})", 0);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().display(), "No audio or video found in this file");
    auto bad = probe_parse("not json", 0);
    ASSERT_FALSE(bad.ok());
    // rfind with position 0 is a starts-with test. What follows the prefix is the JSON parser's
    // own wording, so it is left unchecked.
    EXPECT_EQ(bad.error().display().rfind("bad JSON: ", 0), 0u);
}

// A trailing slash is ignored, and a path with no usable last component, such as "/" or one ending
// in "..", comes back whole. The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, the
// three bytes EF BF BD.
TEST(PathName, LastComponentOrTheWholePath) {
    EXPECT_EQ(path_name("/media/a/clip.mp4"), "clip.mp4");
    EXPECT_EQ(path_name("/media/a/"), "a");
    EXPECT_EQ(path_name("/"), "/");
    EXPECT_EQ(path_name("/media/.."), "/media/..");
    EXPECT_EQ(path_name("/media/\xff.mp4"), "\xEF\xBF\xBD.mp4");
}

// The media files are made once for the suite and shared through the static dir_. GoogleTest
// builds a new fixture object per test, so state_ and scope_ start empty each time, and a path
// recorded by one test cannot satisfy or break another's checks.
class ImportMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test runs going on at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("zuv-probe-" + std::to_string(::getpid()));
        // Creates dir_ itself too, as the parent. folder.mp4 is a directory with a media name,
        // used later as a path that must be refused.
        fs::create_directories(dir_ / "folder.mp4");
        auto f = [](const char* n) { return (dir_ / n).string(); };
        ffmpeg(
            "-f lavfi -i testsrc2=s=160x90:r=25:d=1 -f lavfi -i sine=d=1 -c:v libx264 -pix_fmt yuv420p -c:a aac "
            "-shortest " +
            f("clip.mp4"));
        // The MP4 muxer turns the rotate tag into display-matrix side data.
        ffmpeg("-i " + f("clip.mp4") + " -c copy -metadata:s:v:0 rotate=90 " + f("rotated.mp4"));
        // Ten-bit HEVC tagged with BT.2020 colours and the SMPTE 2084 transfer curve, the one file
        // here expected to report hdr. It has no audio track.
        ffmpeg(
            "-f lavfi -i testsrc2=s=160x90:r=25:d=1 -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le "
            "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc " +
            f("hdr.mp4"));
        ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 1 " + f("still.png"));
        ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 1 " + f("still.jpg"));
        // "%" in a name is not a frame-number pattern: the sibling a pattern would name (64x64) is never read.
        fs::copy_file(dir_ / "still.png", dir_ / "still%d.png");
        // This name has a space, which the unquoted shell command in ffmpeg() would split, so the
        // file is made by copying.
        fs::copy_file(dir_ / "still.jpg", dir_ / "scan 100%done.jpg");
        ffmpeg("-f lavfi -i testsrc2=s=64x64 -frames:v 1 " + f("still1.png"));
        ffmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame " + f("tone.mp3"));
        ffmpeg("-f lavfi -i sine=d=1 -c:a flac " + f("tone.flac"));
        ffmpeg("-f lavfi -i sine=d=1 -c:a wmav2 " + f("tone.wma"));
        ffmpeg("-f lavfi -i anullsrc=d=1 -c:a libopus " + f("silence.opus"));
        std::ofstream(dir_ / "notes.txt") << "not media";
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // import_media needs an open project, so each test starts with one rooted at the media folder.
    void SetUp() override {
        state_.with_project_slot([&](std::optional<state::OpenProject>& slot) {
            slot.emplace();
            slot->root = dir_;
        });
    }

    // r.ok() speaks for the call as a whole. A path that cannot be imported still gives a
    // successful call, with the reason in that item's error field.
    std::vector<ImportItem> import(const std::vector<std::string>& paths) {
        auto r = run(import_media(state_, scope_, paths));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
        return r.ok() ? *r : std::vector<ImportItem>{};
    }

    static inline fs::path dir_;
    state::AppState state_;
    shell::AssetScope scope_;
};

TEST_F(ImportMedia, ProbesRealFilesIntoRecords) {
    // Width and height are as displayed, after rotation. A null codec name means the record must
    // hold no codec of that kind.
    struct Case {
        const char* file;
        const char* kind;
        uint32_t w, h;
        int32_t rot;
        bool hdr, audio;
        const char* vcodec;
        const char* acodec;
    };
    const Case cases[] = {
        {"clip.mp4", "video", 160, 90, 0, false, true, "h264", "aac"},
        {"rotated.mp4", "video", 90, 160, 90, false, true, "h264", "aac"},
        {"hdr.mp4", "video", 160, 90, 0, true, false, "hevc", nullptr},
        {"still.png", "image", 64, 48, 0, false, false, "png", nullptr},
        {"still.jpg", "image", 64, 48, 0, false, false, "mjpeg", nullptr},
        {"still%d.png", "image", 64, 48, 0, false, false, "png", nullptr},
        {"scan 100%done.jpg", "image", 64, 48, 0, false, false, "mjpeg", nullptr},
        {"tone.mp3", "audio", 0, 0, 0, false, true, nullptr, "mp3"},
        {"tone.flac", "audio", 0, 0, 0, false, true, nullptr, "flac"},
        {"tone.wma", "audio", 0, 0, 0, false, true, nullptr, "wmav2"},
        {"silence.opus", "audio", 0, 0, 0, false, true, nullptr, "opus"},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back((dir_ / c.file).string());
    auto items = import(paths);
    // Items must come back in the order of the paths, because the loop pairs them with the cases
    // by index. Stopping on a wrong count keeps that index within both lists.
    ASSERT_EQ(items.size(), std::size(cases));
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.file);
        // An assertion, not an expectation, because the next line dereferences the probe.
        ASSERT_TRUE(items[i].probe) << items[i].error.value_or("");
        const auto& m = *items[i].probe;
        EXPECT_EQ(items[i].name, c.file);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.width, c.w);
        EXPECT_EQ(m.height, c.h);
        EXPECT_EQ(m.rotation, c.rot);
        EXPECT_EQ(m.hdr, c.hdr);
        EXPECT_EQ(m.has_audio, c.audio);
        EXPECT_EQ(m.video_codec, c.vcodec ? std::optional<std::string>(c.vcodec) : std::nullopt);
        EXPECT_EQ(m.audio_codec, c.acodec ? std::optional<std::string>(c.acodec) : std::nullopt);
        EXPECT_EQ(m.size_bytes, fs::file_size(dir_ / c.file));
        if (std::string(c.kind) == "video") {
            // Allows a tenth of a second either way around the one second that was encoded.
            EXPECT_NEAR(m.duration_us, 1'000'000, 100'000);
            EXPECT_EQ(m.fps, (Fps{25, 1}));
        } else {
            EXPECT_EQ(m.fps, std::nullopt);
        }
        if (std::string(c.kind) == "image") {
            EXPECT_EQ(m.duration_us, 0);
        }
        // A successful import has two side effects: the path becomes known to the state and
        // allowed in the asset scope.
        EXPECT_TRUE(state_.known_path_contains(dir_ / c.file));
        EXPECT_TRUE(scope_.is_allowed(dir_ / c.file));
    }
}

TEST_F(ImportMedia, BadPathsCostOnlyTheirOwnItemAndAreNotRecorded) {
    std::string clip = (dir_ / "clip.mp4").string();
    std::string notes = (dir_ / "notes.txt").string();
    // In order: a directory, a bare relative name, a path behind an FFmpeg protocol prefix, a
    // missing file, a text file, and the same good clip twice.
    auto items = import({(dir_ / "folder.mp4").string(), "clip.mp4", "concat:" + clip, (dir_ / "gone.mp4").string(),
                         notes, clip, clip});
    ASSERT_EQ(items.size(), 7u);
    // All four get the same message. The bare name is refused even though clip.mp4 exists in the
    // project root, so relative paths are not looked up there.
    for (int i : {0, 1, 2, 3}) {
        EXPECT_EQ(items[i].error, "Not a file") << items[i].path;
        EXPECT_FALSE(items[i].probe);
    }
    ASSERT_TRUE(items[4].error);
    EXPECT_FALSE(items[4].error->empty());  // ffprobe's own complaint
    EXPECT_FALSE(state_.known_path_contains(notes));
    EXPECT_FALSE(scope_.is_allowed(notes));
    EXPECT_EQ(items[1].path, "clip.mp4");           // as given
    EXPECT_TRUE(items[5].probe && items[6].probe);  // duplicates are answered twice
    EXPECT_TRUE(import({}).empty());

    // With no project open the call itself fails, even for a good clip, instead of returning an
    // item with an error.
    state_.with_project_slot([](std::optional<state::OpenProject>& slot) { slot.reset(); });
    auto closed = run(import_media(state_, scope_, {clip}));
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().display(), "No project is open");
}

// A playlist, a manifest or a list of other files picked as media: ffprobe's reader for it opens what it
// names, here a clip outside the project. It is refused by its reader's name before anything it names is read,
// and never becomes a known file; the files beside it still import.
TEST_F(ImportMedia, PlaylistsAndListsOfOtherFilesAreRefusedByTheirReader) {
    const fs::path outside = fs::temp_directory_path() / ("zuv-probe-outside-" + std::to_string(::getpid()));
    fs::create_directories(outside);
    // overwrite_existing lets the copy succeed if an earlier run with the same process id left its
    // folder behind.
    fs::copy_file(dir_ / "clip.mp4", outside / "secret.mp4", fs::copy_options::overwrite_existing);
    const std::string secret = (outside / "secret.mp4").string();
    // The temporary stream closes at the end of the statement, so the playlist is fully written
    // before the import reads it. The same holds for the lists below.
    std::ofstream(dir_ / "list.m3u8") << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n"
                                      << secret << "\n#EXT-X-ENDLIST\n";
    std::ofstream(dir_ / "hidden.mp4") << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" << secret << "\n";
    std::ofstream(dir_ / "list.ffconcat") << "ffconcat version 1.0\nfile '" << secret << "'\n";
    std::ofstream(dir_ / "list.mpd")
        << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
           "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\" "
           "mediaPresentationDuration=\"PT1S\"><Period><AdaptationSet><Representation id=\"1\" bandwidth=\"1\">"
           "<BaseURL>file://"
        << secret << "</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
    // A null error marks the row that must import normally alongside the refused ones in the same
    // call.
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {
        {"list.m3u8", "That file type isn't supported: hls"},
        {"hidden.mp4", "That file type isn't supported: hls"},  // judged by its reader, not its name
        {"list.ffconcat", "That file type isn't supported: concat"},
        {"list.mpd", "That file type isn't supported: dash"},
        {"clip.mp4", nullptr},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back((dir_ / c.file).string());
    auto items = import(paths);
    ASSERT_EQ(items.size(), std::size(cases));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].file);
        if (!cases[i].error) {
            EXPECT_TRUE(items[i].probe) << items[i].error.value_or("");
            continue;
        }
        // Compares the text, not the pointer, and an item without any error fails the check too.
        EXPECT_EQ(items[i].error, cases[i].error);
        EXPECT_FALSE(items[i].probe);
        EXPECT_FALSE(state_.known_path_contains(dir_ / cases[i].file));
        EXPECT_FALSE(scope_.is_allowed(dir_ / cases[i].file));
    }
    // This folder lies beside dir_, so the suite's teardown does not remove it.
    fs::remove_all(outside);
}

// A reader can carry several comma-separated names, and one refused name among them is enough:
// "x,hls" is refused for its second. Names are compared whole, so "hlsx" and "concatenate" pass.
TEST(InputReaders, TheRefusedAreJudgedByEveryNameOfTheReader) {
    for (const char* name : {"hls", "dash", "concat", "imf", "sdp", "rtp", "rtsp", "sap", "lavfi", "webm_dash_manifest",
                             "vobsub", "x,hls", "hls,applehttp"})
        EXPECT_TRUE(process::format_refused(name)) << name;
    for (const char* name : {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "image2", "png_pipe", "wav", "", "hlsx",
                             "concatenate", "rtp_mpegts"})
        EXPECT_FALSE(process::format_refused(name)) << name;

    const char* listing =
        "File formats:\n D. = Demuxing supported\n .E = Muxing supported\n --\n"
        " D  3dostr          3DO STR\n"
        "  E 3g2             3GP2 (3GPP2 file format)\n"
        " DE ac3             raw AC-3\n"
        " D  concat          Virtual concatenation script\n"
        " D  hls             Apple HTTP Live Streaming\n"
        " DE matroska,webm   Matroska / WebM\n"
        " D  mov,mp4,m4a,3gp,3g2,mj2 QuickTime / MOV\n"
        " D  webm_dash_manifest WebM DASH Manifest\n";
    // 3g2 can only be muxed and drops out; concat, hls and webm_dash_manifest are refused readers.
    // What remains keeps the listing's order, and a reader with several names is given by its
    // first, so "matroska,webm" becomes "matroska".
    EXPECT_EQ(process::formats_allowed(listing), "3dostr,ac3,matroska,mov");

    // The reader's name is taken from the bracketed log prefix, before the " @ " and the address.
    // A message without such a refusal gives nullopt, as the next check shows.
    EXPECT_EQ(process::format_refused_in("[hls @ 0x5609984dacc0] Format not on whitelist 'mov,wav'\n"
                                         "/p/list.m3u8: Invalid argument"),
              "hls");
    EXPECT_EQ(process::format_refused_in("/p/x.mp4: Invalid data found when processing input"), std::nullopt);
    // The whitelists come before -i because FFmpeg applies input options to the input that follows
    // them.
    EXPECT_EQ(process::Input("/p/a.mp4", "mov").args(),
              (std::vector<std::string>{"-protocol_whitelist", "file", "-format_whitelist", "mov", "-i", "/p/a.mp4"}));
    // With the third argument true, the png_pipe reader is replaced by image2, both in the
    // whitelist and forced with -f. pattern_type none then makes "%d" a literal part of the file
    // name.
    EXPECT_EQ(process::Input("/p/a%d.png", "png_pipe", true).args(),
              (std::vector<std::string>{"-protocol_whitelist", "file", "-format_whitelist", "image2", "-f", "image2",
                                        "-pattern_type", "none", "-i", "/p/a%d.png"}));
}
