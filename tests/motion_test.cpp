// The motion render sink with the real FFmpeg: the start checks and their order, the raw frame rules, a
// ProRes 4444 clip decoded back, indexed frames written in turn, FFmpeg dying or stalling mid-render,
// interleaved renders, and the two reads beside it (an existing clip, a project image).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "command/runtime.hpp"
#include "motion/sink.hpp"
#include "project/store.hpp"
#include "shell/scope.hpp"
#include "state/jobs.hpp"
#include "state/state.hpp"
#include "support/command_host.hpp"
#include "support/shell_tools.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace zuv;
using command::Bytes;

namespace {

class Env : public ::testing::Environment {
public:
    void SetUp() override { zuv::testing::private_home(home = zuv::testing::temp_folder("render-home"), true); }
    void TearDown() override { fs::remove_all(home); }
    fs::path home;
};
auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

std::string err_of(const Status& s) { return s.ok() ? "(ok)" : s.error().display(); }
template <class T>
std::string err_of(const Result<T>& r) {
    return r.ok() ? "(ok)" : r.error().display();
}

// One RGBA frame: a colour, and alpha rising from 0 at the left edge to 255 at the right.
Bytes ramp_frame(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    Bytes f(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &f[(size_t(y) * w + x) * 4];
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = static_cast<uint8_t>(x * 255 / (w - 1));
        }
    return f;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<fs::path> parts_in(const fs::path& dir) {
    std::vector<fs::path> out;
    if (!fs::exists(dir)) return out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".part.") != std::string::npos) out.push_back(e.path());
    return out;
}

// The pids of this test's FFmpeg children.
std::vector<pid_t> ffmpeg_children() {
    std::string out = zuv::testing::capture("ps -o pid=,comm= --ppid " + std::to_string(::getpid()));
    std::vector<pid_t> pids;
    std::istringstream in(out);
    std::string pid, comm;
    while (in >> pid >> comm)
        if (comm == "ffmpeg") pids.push_back(static_cast<pid_t>(std::stol(pid)));
    return pids;
}

// A result that need not be default-constructible, carried through a future.
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> a) {
    co_return std::optional<T>(co_await std::move(a));
}

struct RenderTest : ::testing::Test {
    void SetUp() override {
        auto r = project::project_create(scope, state, dir.string(), "P");
        ASSERT_TRUE(r.ok()) << err_of(r);
        root = dir / "P";
        thread = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        project::project_close(state);
        guard.reset();
        io.stop();
        thread.join();
        jobs.clear();  // a test that stopped early leaves renders bound to this context
        fs::remove_all(dir);
    }

    // Runs a sink coroutine on the test's own context (renders outlive a single call) and waits for it.
    template <class T>
    T await(asio::awaitable<T> a, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto f = asio::co_spawn(io, optional_of(std::move(a)), asio::use_future);
        if (f.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the sink did not answer in time";
            std::abort();
        }
        return *f.get();
    }
    void await(asio::awaitable<void> a) {
        auto f = asio::co_spawn(io, std::move(a), asio::use_future);
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the sink did not answer in time";
            std::abort();
        }
        f.get();
    }
    Status start(const std::string& job, const std::string& name, uint32_t w, uint32_t h,
                 const std::string& fps = "30") {
        motion::StartRequest req{job, name, w, h, fps};
        return await(motion::motion_render_start(state, jobs, req));
    }
    Status frame(const std::string& job, const Bytes& body) {
        return await(motion::motion_render_frame(jobs, job, body, body.size()));
    }
    Result<fs::path> finish(const std::string& job) { return await(motion::motion_render_finish(jobs, job)); }
    void cancel(const std::string& job) { await(motion::motion_render_cancel(jobs, job)); }

    // The clip decoded back to RGBA.
    std::string decoded(const fs::path& clip) {
        return zuv::testing::capture("ffmpeg -nostdin -v error -i '" + clip.string() + "' -f rawvideo -pix_fmt rgba -");
    }
    json probe(const fs::path& clip) {
        return json::parse(
            zuv::testing::capture("ffprobe -v error -count_frames -show_streams -of json '" + clip.string() + "'"));
    }

    fs::path dir = zuv::testing::temp_folder("render-p");
    fs::path root;
    state::AppState state;
    state::MotionJobs jobs;
    shell::AssetScope scope;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
};

}  // namespace

// The checks come in a fixed order: size, frame rate, project, name; each message as the user reads it.
TEST(RenderStart, ChecksComeInOrderWithTheirMessages) {
    state::AppState state;  // no project open
    zuv::testing::CommandHost host(state);
    auto start = [&](json w, json h, std::string fps, std::string name) {
        return host.reply("motion_render_start",
                          {{"jobId", "j"}, {"name", name}, {"width", w}, {"height", h}, {"fps", fps}});
    };
    struct Case {
        json w, h;
        std::string fps, name, answer;
    };
    const std::vector<Case> cases = {
        {1, 100, "30", "ok", "err: Bad motion graphic size"},
        {8193, 100, "30", "ok", "err: Bad motion graphic size"},
        {100, 1, "30", "ok", "err: Bad motion graphic size"},
        {1, 100, "29.97", "a b", "err: Bad motion graphic size"},  // size before frame rate
        {100, 100, "29.97", "a b", "err: Bad frame rate"},         // frame rate before the project
        {100, 100, "30x", "ok", "err: Bad frame rate"},
        {100, 100, "30", "a b", "err: No project is open"},  // the project before the name
        {2, 8192, "30000/1001", "ok", "err: No project is open"},
        {100, 100, "", "ok", "err: No project is open"},  // an empty rate passes the check
    };
    for (const auto& c : cases)
        EXPECT_EQ(start(c.w, c.h, c.fps, c.name), c.answer) << c.w << "x" << c.h << " " << c.fps;
    EXPECT_EQ(start(-1, 100, "30", "ok").rfind("err: invalid args `width` for command `motion_render_start`", 0), 0u);
}

TEST_F(RenderTest, NamesAreCheckedAfterTheProjectAndSizesAtTheirLimitsStart) {
    zuv::testing::CommandHost host(state);
    for (std::string bad : {std::string(81, 'a'), std::string("a.b"), std::string("a b"), std::string(""),
                            std::string("caf\xc3\xa9"), std::string("../x")})
        EXPECT_EQ(host.reply("motion_render_start",
                             {{"jobId", "n"}, {"name", bad}, {"width", 4}, {"height", 4}, {"fps", "30"}}),
                  "err: Bad motion graphic name")
            << bad;
    EXPECT_TRUE(fs::is_directory(root / "generated"));

    // Accepted: every allowed character, 80 of them, and the smallest and largest sides.
    EXPECT_TRUE(motion::motion_name_check(std::string(80, 'z')).ok());
    EXPECT_TRUE(motion::motion_name_check("Motion_0-9").ok());
    for (auto [w, h] : {std::pair{2u, 2u}, std::pair{8192u, 2u}, std::pair{2u, 8192u}}) {
        EXPECT_EQ(err_of(start("edge", "motion_0a1b2c3d", w, h)), "(ok)") << w << "x" << h;
        cancel("edge");
    }
    EXPECT_TRUE(parts_in(root / "generated").empty());
}

// The frame's own rules come before the job's: raw bytes, then the header, then the job, then the size.
TEST_F(RenderTest, RawFrameRulesInTheirOrder) {
    zuv::testing::CommandHost host(state);
    // A render the handlers can reach, run by this test's context.
    motion::StartRequest req{"job-1", "rules", 8, 4, "30"};
    ASSERT_EQ(err_of(await(motion::motion_render_start(state, host.jobs(), req))), "(ok)");
    const Bytes good(8 * 4 * 4, 0x7f);
    const Bytes wrong(17, 0);

    EXPECT_EQ(host.reply("motion_render_frame", json::object()), "err: A frame must be sent as raw bytes");
    EXPECT_EQ(host.reply("motion_render_frame", {{"x-job", "job-1"}}), "err: A frame must be sent as raw bytes");
    EXPECT_EQ(host.reply_raw("motion_render_frame", good, {}), "err: Missing job id");
    EXPECT_EQ(host.reply_raw("motion_render_frame", good, {{"x-job", "job\x01"}}), "err: Missing job id");
    EXPECT_EQ(host.reply_raw("motion_render_frame", good, {{"x-job", "caf\xc3\xa9"}}), "err: Missing job id");
    EXPECT_EQ(host.reply_raw("motion_render_frame", good, {{"x-job", ""}}), "err: That render isn't running");
    EXPECT_EQ(host.reply_raw("motion_render_frame", wrong, {{"x-job", "other"}}), "err: That render isn't running");
    EXPECT_EQ(host.reply_raw("motion_render_frame", wrong, {{"x-job", "job-1"}}), "err: A frame has the wrong size");
    EXPECT_EQ(host.reply_raw("motion_render_frame", Bytes{}, {{"x-job", "job-1"}}), "err: A frame has the wrong size");
    EXPECT_EQ(host.reply_raw("motion_render_frame", good, {{"x-job", "job-1"}}), "null");

    // The transport's limit for the frame command is the render's frame size, and none for another job.
    EXPECT_EQ(motion::motion_frame_limit(host.jobs(), {{"x-job", "job-1"}}), std::optional<uint64_t>(8 * 4 * 4));
    EXPECT_EQ(motion::motion_frame_limit(host.jobs(), {{"x-job", "job-2"}}), std::nullopt);
    // A body the transport dropped for passing that limit arrives empty with its length: refused.
    EXPECT_EQ(err_of(await(motion::motion_render_frame(host.jobs(), "job-1", Bytes{}, 1 << 20))),
              "A frame has the wrong size");

    EXPECT_EQ(host.reply("motion_render_cancel", {{"jobId", "nobody"}}), "null");
    auto done = await(motion::motion_render_finish(host.jobs(), "job-1"));
    ASSERT_TRUE(done.ok()) << err_of(done);
    EXPECT_EQ(host.reply("motion_render_finish", {{"jobId", "job-1"}}), "err: That render isn't running");
    EXPECT_EQ(host.reply_raw("motion_render_frame", good, {{"x-job", "job-1"}}), "err: That render isn't running");
}

// Three 64×36 frames with an alpha ramp: a ProRes 4444 clip of three frames whose alpha decodes back.
TEST_F(RenderTest, ThreeFramesWithAnAlphaRampDecodeBack) {
    ASSERT_EQ(err_of(start("r", "ramp", 64, 36, "30000/1001")), "(ok)");
    std::vector<Bytes> frames = {ramp_frame(64, 36, 250, 20, 20), ramp_frame(64, 36, 20, 250, 20),
                                 ramp_frame(64, 36, 20, 20, 250)};
    for (auto& f : frames) ASSERT_EQ(err_of(frame("r", f)), "(ok)");
    auto clip = finish("r");
    ASSERT_TRUE(clip.ok()) << err_of(clip);
    EXPECT_EQ(*clip, root / "generated" / "ramp.mov");
    EXPECT_TRUE(parts_in(root / "generated").empty());

    json streams = probe(*clip)["streams"];
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "prores");
    EXPECT_EQ(streams[0]["profile"], "4444");
    EXPECT_EQ(streams[0]["pix_fmt"].get<std::string>().rfind("yuva444p", 0), 0u);  // 4:4:4 with alpha
    EXPECT_EQ(streams[0]["nb_read_frames"], "3");
    EXPECT_EQ(streams[0]["r_frame_rate"], "30000/1001");
    // Each ProRes frame names its encoder's vendor after its "icpf" mark, header size and version.
    std::string file = slurp(*clip);
    size_t mark = file.find("icpf");
    ASSERT_NE(mark, std::string::npos);
    EXPECT_EQ(file.substr(mark + 8, 4), "apl0");

    std::string raw = decoded(*clip);
    ASSERT_EQ(raw.size(), 3u * 64 * 36 * 4);
    int worst = 0;
    for (size_t i = 0; i < raw.size(); i += 4) {
        const auto& want = frames[i / (64 * 36 * 4)];
        size_t k = i % (64 * 36 * 4);
        worst = std::max(worst, std::abs(int(uint8_t(raw[i + 3])) - int(want[k + 3])));
    }
    EXPECT_LE(worst, 2);
    // The colour of the opaque right edge of the second frame is still green.
    size_t edge = (64 * 36 * 4) + (10 * 64 + 63) * 4;
    EXPECT_GT(uint8_t(raw[edge + 1]), 230);
    EXPECT_LT(uint8_t(raw[edge]), 40);

    // It exists now; a file of no bytes, a folder or nothing does not count.
    auto exists = motion::motion_render_exists(state, "ramp");
    ASSERT_TRUE(exists.ok());
    EXPECT_EQ(*exists, std::optional<fs::path>(*clip));
    std::ofstream(root / "generated" / "empty.mov").flush();
    fs::create_directories(root / "generated" / "folder.mov");
    for (std::string name : {"empty", "folder", "missing"}) {
        auto r = motion::motion_render_exists(state, name);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, std::nullopt) << name;
    }
    EXPECT_EQ(err_of(motion::motion_render_exists(state, "a.b")), "Bad motion graphic name");
    zuv::testing::CommandHost host(state);
    EXPECT_EQ(host.reply("motion_render_exists", {{"name", "ramp"}}), json(clip->string()).dump());
    EXPECT_EQ(host.reply("motion_render_exists", {{"name", "missing"}}), "null");
}

// Frames sent as the rectangle their layers cover: the clip holds whole frames, transparent around each
// rectangle (the last one's pixels gone from the next), beside a whole frame sent as before; a rectangle
// that is malformed, empty or leaves the frame, and a body of another size, are refused.
TEST_F(RenderTest, AFrameSentAsItsRectangleIsWrittenWholeAndTransparentAroundIt) {
    zuv::testing::CommandHost host(state);
    motion::StartRequest req{"rect", "rects", 64, 36, "30"};
    ASSERT_EQ(err_of(await(motion::motion_render_start(state, host.jobs(), req))), "(ok)");
    struct Sent {
        std::optional<motion::FrameRect> rect;
        Bytes body;
    };
    const Bytes whole = ramp_frame(64, 36, 20, 250, 20);
    const std::vector<Sent> sent = {
        {motion::FrameRect{10, 5, 20, 8}, ramp_frame(20, 8, 250, 20, 20)},
        {motion::FrameRect{40, 20, 24, 16}, ramp_frame(24, 16, 20, 20, 250)},  // to the right and bottom edges
        {std::nullopt, whole},
        {motion::FrameRect{0, 0, 1, 1}, Bytes{255, 255, 255, 255}},
    };
    for (const auto& f : sent) {
        std::map<std::string, std::string> headers = {{"x-job", "rect"}};
        if (f.rect)
            headers["x-rect"] = std::to_string(f.rect->x) + "," + std::to_string(f.rect->y) + "," +
                                std::to_string(f.rect->w) + "," + std::to_string(f.rect->h);
        ASSERT_EQ(host.reply_raw("motion_render_frame", f.body, headers), "null");
    }
    const Bytes band(20 * 8 * 4, 0);
    for (std::string bad :
         {"", "1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2,0,4", "1,2,3,0", " 1,2,3,4", "1,2,3,4,", "1,,3,4", "1,2,3,123456"})
        EXPECT_EQ(host.reply_raw("motion_render_frame", band, {{"x-job", "rect"}, {"x-rect", bad}}),
                  "err: Bad frame rectangle")
            << bad;
    for (std::string outside : {"45,0,20,8", "0,29,20,8", "64,0,1,1"})
        EXPECT_EQ(host.reply_raw("motion_render_frame", band, {{"x-job", "rect"}, {"x-rect", outside}}),
                  "err: Bad frame rectangle")
            << outside;
    EXPECT_EQ(host.reply_raw("motion_render_frame", band, {{"x-job", "rect"}, {"x-rect", "10,5,20,7"}}),
              "err: A frame has the wrong size");
    EXPECT_EQ(host.reply_raw("motion_render_frame", whole, {{"x-job", "rect"}, {"x-rect", "0,0,64,35"}}),
              "err: A frame has the wrong size");
    auto clip = await(motion::motion_render_finish(host.jobs(), "rect"));
    ASSERT_TRUE(clip.ok()) << err_of(clip);

    const size_t frame = 64 * 36 * 4;
    std::string raw = decoded(*clip);
    ASSERT_EQ(raw.size(), sent.size() * frame);
    for (size_t k = 0; k < sent.size(); ++k) {
        int worst = 0;
        for (uint32_t y = 0; y < 36; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                const auto& f = sent[k];
                int want = 0;
                if (!f.rect) {
                    want = f.body[(y * 64 + x) * 4 + 3];
                } else if (x >= f.rect->x && x < f.rect->x + f.rect->w && y >= f.rect->y && y < f.rect->y + f.rect->h) {
                    want = f.body[((y - f.rect->y) * f.rect->w + (x - f.rect->x)) * 4 + 3];
                }
                int got = uint8_t(raw[k * frame + (y * 64 + x) * 4 + 3]);
                worst = std::max(worst, std::abs(got - want));
            }
        EXPECT_LE(worst, 2) << "frame " << k;
    }
    // The first rectangle's opaque right edge keeps its red; the second frame is blue at its far corner.
    size_t red = (size_t(5 + 3) * 64 + 29) * 4;
    EXPECT_GT(uint8_t(raw[red]), 230);
    EXPECT_LT(uint8_t(raw[red + 1]), 40);
    size_t blue = frame + (size_t(35) * 64 + 63) * 4;
    EXPECT_GT(uint8_t(raw[blue + 2]), 230);
    EXPECT_LT(uint8_t(raw[blue]), 40);
}

// FFmpeg failing at finish: its last three lines, no temporary file, the id free again.
TEST_F(RenderTest, AFailingFfmpegAnswersItsLastLinesAndLeavesNoPartFile) {
    ASSERT_EQ(err_of(start("bad", "broken", 16, 16, "")), "(ok)");  // an empty rate reaches FFmpeg
    auto r = finish("bad");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("Rendering the motion graphic failed: ", 0), 0u) << r.error().display();
    EXPECT_GT(r.error().display().size(), std::string("Rendering the motion graphic failed: ").size());
    EXPECT_TRUE(parts_in(root / "generated").empty());
    EXPECT_FALSE(fs::exists(root / "generated" / "broken.mov"));
    EXPECT_EQ(err_of(finish("bad")), "That render isn't running");
    ASSERT_EQ(err_of(start("bad", "broken", 16, 16)), "(ok)");
    cancel("bad");
}

// FFmpeg killed mid-render: the next frame fails with FFmpeg's words, the program goes on, and cancelling
// cleans up.
TEST_F(RenderTest, FfmpegDeadMidRenderFailsTheFrameAndTheProgramSurvives) {
    ASSERT_EQ(err_of(start("dead", "dead", 64, 36)), "(ok)");
    Bytes f = ramp_frame(64, 36, 1, 2, 3);
    ASSERT_EQ(err_of(frame("dead", f)), "(ok)");
    auto pids = ffmpeg_children();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(err_of(frame("dead", f)), "FFmpeg stopped taking frames: Broken pipe");
    EXPECT_EQ(err_of(frame("dead", f)), "FFmpeg stopped taking frames: Broken pipe");  // still registered
    cancel("dead");
    EXPECT_TRUE(parts_in(root / "generated").empty());
    EXPECT_EQ(err_of(frame("dead", f)), "That render isn't running");
    EXPECT_TRUE(ffmpeg_children().empty());
}

// A stalled FFmpeg holds a frame's write; cancelling that render and working on another do not wait for it.
TEST_F(RenderTest, CancelAndOtherRendersNeverWaitBehindABlockedWrite) {
    ASSERT_EQ(err_of(start("stuck", "stuck", 1024, 1024)), "(ok)");
    ASSERT_EQ(err_of(start("free", "free", 64, 36)), "(ok)");
    pid_t stuck = -1;
    for (pid_t p : ffmpeg_children())
        if (slurp("/proc/" + std::to_string(p) + "/cmdline").find("/stuck.") != std::string::npos) stuck = p;
    ASSERT_GT(stuck, 0);
    ASSERT_EQ(::kill(stuck, SIGSTOP), 0);  // alive, reading nothing

    Bytes big(1024ull * 1024 * 4, 0x40);  // 4 MiB: more than the pipe holds
    // The coroutine starts on the context's thread and keeps a reference to the job id: the id must outlive it.
    const std::string job = "stuck";
    auto blocked = asio::co_spawn(io, motion::motion_render_frame(jobs, job, big, big.size()), asio::use_future);
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);

    Bytes small = ramp_frame(64, 36, 9, 9, 9);
    EXPECT_EQ(err_of(frame("free", small)), "(ok)");
    cancel("stuck");  // SIGKILL ends even a stopped FFmpeg
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(err_of(blocked.get()), "FFmpeg stopped taking frames: Broken pipe");
    auto clip = finish("free");
    ASSERT_TRUE(clip.ok()) << err_of(clip);
    EXPECT_TRUE(parts_in(root / "generated").empty());
}

// Frames uploaded a few at once carry their index: each is written in its turn whatever order they arrive
// in, and an index written already, too far ahead or not a number is refused.
TEST_F(RenderTest, IndexedFramesAreWrittenInTheirTurnWhateverOrderTheyArriveIn) {
    zuv::testing::CommandHost host(state);
    motion::StartRequest req{"seq", "seq", 64, 36, "30"};
    ASSERT_EQ(err_of(await(motion::motion_render_start(state, host.jobs(), req))), "(ok)");
    std::vector<Bytes> frames = {ramp_frame(64, 36, 250, 20, 20), ramp_frame(64, 36, 20, 250, 20),
                                 ramp_frame(64, 36, 20, 20, 250), ramp_frame(64, 36, 250, 250, 20)};
    const std::string job = "seq";
    auto send = [&](uint64_t i) {
        return asio::co_spawn(io, motion::motion_render_frame(host.jobs(), job, frames[i], frames[i].size(), i),
                              asio::use_future);
    };
    auto third = send(2);
    auto second = send(1);
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);  // waits for 0 and 1
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Frames waiting their turn hold no thread of the blocking pool: as many tasks as it has threads all run
    // at once meanwhile (else, with fewer threads than early frames, the frame they wait for could never be
    // written).
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::atomic<unsigned> arrived{0}, met{0};
    std::vector<std::future<void>> tasks;
    for (unsigned t = 0; t < threads; ++t) {
        auto done = std::make_shared<std::promise<void>>();
        tasks.push_back(done->get_future());
        asio::post(command::blocking_pool(), [&, done] {
            ++arrived;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (arrived.load() < threads && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (arrived.load() == threads) ++met;
            done->set_value();
        });
    }
    bool ran = true;
    for (auto& t : tasks) ran = ran && t.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ran && met.load() == threads) << "pool threads held by frames waiting their turn";
    EXPECT_EQ(err_of(await(motion::motion_render_frame(host.jobs(), job, frames[0], frames[0].size(), 0))), "(ok)");
    for (auto& t : tasks) t.get();
    EXPECT_EQ(err_of(second.get()), "(ok)");
    EXPECT_EQ(err_of(third.get()), "(ok)");

    const Bytes& f = frames[0];
    EXPECT_EQ(host.reply_raw("motion_render_frame", f, {{"x-job", job}, {"x-frame", "1"}}),
              "err: A frame came out of order");  // written already
    EXPECT_EQ(host.reply_raw("motion_render_frame", f, {{"x-job", job}, {"x-frame", "7"}}),
              "err: A frame came out of order");  // 3 is next: 7 is too far ahead
    for (std::string bad : {"", "3x", "-3", " 3", "99999999999999999999"})
        EXPECT_EQ(host.reply_raw("motion_render_frame", f, {{"x-job", job}, {"x-frame", bad}}), "err: Bad frame index")
            << bad;
    EXPECT_EQ(host.reply_raw("motion_render_frame", frames[3], {{"x-job", job}, {"x-frame", "3"}}), "null");

    auto clip = await(motion::motion_render_finish(host.jobs(), job));
    ASSERT_TRUE(clip.ok()) << err_of(clip);
    std::string raw = decoded(*clip);
    ASSERT_EQ(raw.size(), 4u * 64 * 36 * 4);
    for (size_t k = 0; k < 4; ++k) {
        size_t edge = k * 64 * 36 * 4 + (10 * 64 + 63) * 4;  // the opaque right edge
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(uint8_t(raw[edge + c]), frames[k][(10 * 64 + 63) * 4 + c], 12)
                << "frame " << k << " channel " << c;
    }
}

// A frame waiting for its turn never waits for good: a failed write before it fails it with FFmpeg's words,
// a frame before it refused (so never written: its size, its rectangle, a malformed header) with that
// refusal's, and a cancel ends it.
TEST_F(RenderTest, AFrameWaitingItsTurnEndsWithAFailedWriteARefusalOrACancel) {
    const std::string job = "wait";
    Bytes f = ramp_frame(64, 36, 1, 2, 3);
    auto send = [&](uint64_t i) {
        return asio::co_spawn(io, motion::motion_render_frame(jobs, job, f, f.size(), i), asio::use_future);
    };
    ASSERT_EQ(err_of(start(job, "wait", 64, 36)), "(ok)");
    ASSERT_EQ(err_of(await(motion::motion_render_frame(jobs, job, f, f.size(), 0))), "(ok)");
    auto waiting = send(2);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    auto pids = ffmpeg_children();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(err_of(await(motion::motion_render_frame(jobs, job, f, f.size(), 1))),
              "FFmpeg stopped taking frames: Broken pipe");
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(err_of(waiting.get()), "FFmpeg stopped taking frames: Broken pipe");
    // After a failed write a frame out of turn fails at once rather than wait.
    EXPECT_EQ(err_of(await(motion::motion_render_frame(jobs, job, f, f.size(), 3))),
              "FFmpeg stopped taking frames: Broken pipe");
    cancel(job);

    ASSERT_EQ(err_of(start(job, "wait", 64, 36)), "(ok)");
    auto parked = send(1);
    EXPECT_EQ(parked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    cancel(job);
    ASSERT_EQ(parked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(err_of(parked.get()), "The render is already finished");
    EXPECT_TRUE(parts_in(root / "generated").empty());
    EXPECT_TRUE(ffmpeg_children().empty());

    // Frame 0 refused, with frames 1 and 2 in flight behind it (as the pre-render's uploads are): for its
    // size or rectangle by the sink, or for a malformed header through the bridge, before the sink reads it.
    const Bytes short_frame(f.begin(), f.end() - 4);
    const Bytes part(8 * 8 * 4, 200);
    zuv::testing::CommandHost host(state);
    struct Refusal {
        const Bytes& body;
        std::optional<motion::FrameRect> rect;
        std::map<std::string, std::string> headers;  // sent through the bridge when not empty
        const char* words;
    };
    const std::vector<Refusal> refusals = {
        {short_frame, std::nullopt, {}, "A frame has the wrong size"},
        {part, motion::FrameRect{60, 0, 8, 8}, {}, "Bad frame rectangle"},
        {part, std::nullopt, {{"x-job", job}, {"x-frame", "0"}, {"x-rect", "0,0,8,8,"}}, "Bad frame rectangle"},
        {f, std::nullopt, {{"x-job", job}, {"x-frame", "0x"}}, "Bad frame index"},
    };
    for (const Refusal& bad : refusals) {
        state::MotionJobs& on = bad.headers.empty() ? jobs : host.jobs();
        motion::StartRequest req{job, "wait", 64, 36, "30"};
        ASSERT_EQ(err_of(await(motion::motion_render_start(state, on, req))), "(ok)");
        auto send_on = [&](uint64_t i) {
            return asio::co_spawn(io, motion::motion_render_frame(on, job, f, f.size(), i), asio::use_future);
        };
        auto behind = send_on(1);
        auto further = send_on(2);
        EXPECT_EQ(behind.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        if (bad.headers.empty())
            EXPECT_EQ(err_of(await(motion::motion_render_frame(on, job, bad.body, bad.body.size(), 0, bad.rect))),
                      bad.words);
        else
            EXPECT_EQ(host.reply_raw("motion_render_frame", bad.body, bad.headers), std::string("err: ") + bad.words);
        for (auto* waiting : {&behind, &further}) {
            ASSERT_EQ(waiting->wait_for(std::chrono::seconds(10)), std::future_status::ready) << bad.words;
            EXPECT_EQ(err_of(waiting->get()), bad.words);
        }
        await(motion::motion_render_cancel(on, job));
        EXPECT_TRUE(parts_in(root / "generated").empty());
        EXPECT_TRUE(ffmpeg_children().empty());
    }
    // An unnumbered frame with a malformed rectangle is waited for by none: the frames after it go on.
    ASSERT_EQ(
        err_of(await(motion::motion_render_start(state, host.jobs(), motion::StartRequest{job, "wait", 64, 36, "30"}))),
        "(ok)");
    EXPECT_EQ(host.reply_raw("motion_render_frame", part, {{"x-job", job}, {"x-rect", "8,8"}}),
              "err: Bad frame rectangle");
    EXPECT_EQ(err_of(await(motion::motion_render_frame(host.jobs(), job, f, f.size(), 0))), "(ok)");
    await(motion::motion_render_cancel(host.jobs(), job));
}

// Two renders interleaved frame by frame, even of one name, each give their own whole clip.
TEST_F(RenderTest, InterleavedRendersOfOneNameEachGiveTheirClip) {
    ASSERT_EQ(err_of(start("a", "same", 64, 36)), "(ok)");
    ASSERT_EQ(err_of(start("b", "same", 32, 18)), "(ok)");
    std::set<std::string> outputs;  // each FFmpeg writes a temporary file of its own
    for (pid_t p : ffmpeg_children()) {
        std::string cmdline = slurp("/proc/" + std::to_string(p) + "/cmdline");
        outputs.insert(cmdline.substr(cmdline.rfind('\0', cmdline.size() - 2) + 1));
    }
    ASSERT_EQ(outputs.size(), 2u);
    for (const auto& o : outputs) EXPECT_NE(o.find("/same."), std::string::npos) << o;
    Bytes fa = ramp_frame(64, 36, 240, 10, 10), fb = ramp_frame(32, 18, 10, 10, 240);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(err_of(frame("a", fa)), "(ok)");
        if (i < 2) {
            ASSERT_EQ(err_of(frame("b", fb)), "(ok)");
        }
    }
    EXPECT_EQ(err_of(frame("a", fb)), "A frame has the wrong size");

    auto ca = finish("a");
    ASSERT_TRUE(ca.ok()) << err_of(ca);
    json sa = probe(*ca)["streams"][0];
    EXPECT_EQ(sa["width"], 64);
    EXPECT_EQ(sa["nb_read_frames"], "3");
    std::string ra = decoded(*ca);
    ASSERT_EQ(ra.size(), 3u * 64 * 36 * 4);
    EXPECT_GT(uint8_t(ra[(64 * 5 + 63) * 4]), 220);  // red

    auto cb = finish("b");
    ASSERT_TRUE(cb.ok()) << err_of(cb);
    EXPECT_EQ(*cb, *ca);  // the later finish holds the name
    json sb = probe(*cb)["streams"][0];
    EXPECT_EQ(sb["width"], 32);
    EXPECT_EQ(sb["nb_read_frames"], "2");
    std::string rb = decoded(*cb);
    ASSERT_EQ(rb.size(), 2u * 32 * 18 * 4);
    EXPECT_GT(uint8_t(rb[(32 * 5 + 31) * 4 + 2]), 220);  // blue
    EXPECT_TRUE(parts_in(root / "generated").empty());
}

// Starting again under a running job id ends the first render: its FFmpeg goes, its file goes, and later
// frames reach the new one.
TEST_F(RenderTest, AStartUnderARunningIdReplacesTheRender) {
    ASSERT_EQ(err_of(start("same-id", "first", 64, 36)), "(ok)");
    ASSERT_EQ(err_of(start("same-id", "second", 32, 18)), "(ok)");
    auto left = ffmpeg_children();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(slurp("/proc/" + std::to_string(left[0]) + "/cmdline").find("/second."), std::string::npos);
    EXPECT_EQ(err_of(frame("same-id", ramp_frame(64, 36, 1, 1, 1))), "A frame has the wrong size");
    ASSERT_EQ(err_of(frame("same-id", ramp_frame(32, 18, 1, 1, 1))), "(ok)");
    auto clip = finish("same-id");
    ASSERT_TRUE(clip.ok()) << err_of(clip);
    EXPECT_EQ(clip->filename(), "second.mov");
    EXPECT_FALSE(fs::exists(root / "generated" / "first.mov"));
}

// A render finished before any frame came: FFmpeg would leave a valid clip of no frames (185 bytes) that a
// later export takes for the graphic. It fails instead, and nothing is left to be found.
TEST_F(RenderTest, ARenderWithNoFramesFailsAndLeavesNothing) {
    ASSERT_EQ(err_of(start("none", "motion_0000empty", 64, 36)), "(ok)");
    EXPECT_EQ(err_of(finish("none")), "The motion graphic has no frames");
    EXPECT_FALSE(fs::exists(root / "generated" / "motion_0000empty.mov"));
    EXPECT_TRUE(parts_in(root / "generated").empty());
    auto exists = motion::motion_render_exists(state, "motion_0000empty");
    ASSERT_TRUE(exists.ok());
    EXPECT_EQ(*exists, std::nullopt);
    EXPECT_EQ(err_of(finish("none")), "That render isn't running");
}

// A "generated" folder that is a link: followed while it stays in the project, refused when it leads out
// (also dangling, which creating it would make outside), before FFmpeg starts, and nothing is written there.
TEST_F(RenderTest, AGeneratedFolderLinkedOutOfTheProjectIsRefused) {
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    fs::path gen = root / "generated";
    fs::remove_all(gen);
    zuv::testing::CommandHost host(state);
    for (const fs::path& target : {outside, dir / "not-there", fs::path("..")}) {
        fs::remove(gen);
        fs::create_directory_symlink(target, gen);
        EXPECT_EQ(err_of(start("out", "motion_0000out", 64, 36)),
                  "The project's generated folder leads out of the project")
            << target;
        EXPECT_EQ(host.reply("motion_render_exists", {{"name", "motion_0000out"}}),
                  "err: The project's generated folder leads out of the project")
            << target;
        EXPECT_TRUE(ffmpeg_children().empty());
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(dir / "not-there"));

    // A link to a folder inside the project is followed.
    fs::remove(gen);
    fs::create_directories(root / "clips");
    fs::create_directory_symlink(root / "clips", gen);
    ASSERT_EQ(err_of(start("in", "motion_00000in", 32, 18)), "(ok)");
    ASSERT_EQ(err_of(frame("in", ramp_frame(32, 18, 1, 1, 1))), "(ok)");
    auto clip = finish("in");
    ASSERT_TRUE(clip.ok()) << err_of(clip);
    EXPECT_TRUE(fs::is_regular_file(root / "clips" / "motion_00000in.mov"));
}

// A project image: inside the folder or a known media file, at most 60 MiB, read as it is.
TEST_F(RenderTest, MotionImageLimitsAndScope) {
    fs::path pics = root / "pictures";
    fs::create_directories(pics);
    {
        std::ofstream(pics / "limit.bin", std::ios::binary).flush();
        fs::resize_file(pics / "limit.bin", motion::kImageLimit);
        std::ofstream(pics / "over.bin", std::ios::binary).flush();
        fs::resize_file(pics / "over.bin", motion::kImageLimit + 1);
        std::ofstream(pics / "small.png", std::ios::binary) << "not even a picture";
    }
    fs::path outside = zuv::testing::temp_folder("render-out");
    std::ofstream(outside / "known.jpg", std::ios::binary) << "known bytes";
    std::ofstream(outside / "other.jpg", std::ios::binary) << "other bytes";
    state.known_path_add(outside / "known.jpg");
    fs::create_symlink(outside / "other.jpg", pics / "link.jpg");
    ASSERT_EQ(::mkfifo((pics / "pipe").c_str(), 0600), 0);

    auto limit = motion::motion_image(state, (pics / "limit.bin").string());
    ASSERT_TRUE(limit.ok()) << err_of(limit);
    EXPECT_EQ(limit->size(), motion::kImageLimit);
    EXPECT_EQ(err_of(motion::motion_image(state, (pics / "over.bin").string())),
              "That image is too big for a motion graphic");
    struct Case {
        fs::path path;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {pics / "small.png", "(ok)"},
        {outside / "known.jpg", "(ok)"},
        {outside / "other.jpg", "That file isn't part of this project"},
        {outside / "missing.jpg", "That file isn't part of this project"},
        {pics / "link.jpg", "That file isn't part of this project"},  // a link out of the folder
        {pics / ".." / ".." / "x.jpg", "That file isn't part of this project"},
        {pics / "missing.png", "file error: No such file or directory"},
        {pics, "file error: Is a directory"},
        {pics / "pipe", "file error: Invalid argument"},  // never waits for a writer
    };
    for (const auto& c : cases) EXPECT_EQ(err_of(motion::motion_image(state, c.path.string())), c.answer) << c.path;

    zuv::testing::CommandHost host(state);
    host.frame("motion_image", {{"path", (pics / "small.png").string()}});
    ASSERT_TRUE(host.raw_answer().has_value());
    EXPECT_EQ(std::string(host.raw_answer()->begin(), host.raw_answer()->end()), "not even a picture");

    project::project_close(state);
    EXPECT_EQ(err_of(motion::motion_image(state, (pics / "small.png").string())),
              "That file isn't part of this project");
    fs::remove_all(outside);
}
