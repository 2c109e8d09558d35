// Export: the target and its stored copy in a real project, encoder detection against the FFmpeg on this
// machine (and wrappers of it on PATH), the argument checks, and real exports with FFmpeg on media it made.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "exporting/args.hpp"
#include "exporting/runner.hpp"
#include "exporting/target.hpp"
#include "lib/text.hpp"
#include "media/proxy.hpp"
#include "process/tools.hpp"
#include "project/store.hpp"
#include "shell/scope.hpp"
#include "state/state.hpp"
#include "support/command_host.hpp"
#include "support/export_lists.hpp"
#include "support/run_coro.hpp"
#include "support/shell_tools.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace zuv;
using namespace zuv::exporting;

namespace {

fs::path make_temp(const std::string& tag) { return zuv::testing::temp_folder("export-" + tag); }

// Private HOME and XDG folders; no session bus, so the recent list stays untouched.
class Env : public ::testing::Environment {
public:
    void SetUp() override { zuv::testing::private_home(home = make_temp("home"), true); }
    void TearDown() override { fs::remove_all(home); }
    fs::path home;
};
auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

using zuv::testing::capture;
using zuv::testing::ffmpeg;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string err_of(const Status& s) { return s.ok() ? "(ok)" : s.error().display(); }
template <class T>
std::string err_of(const Result<T>& r) {
    return r.ok() ? "(ok)" : r.error().display();
}

// The builder's outputs kept beside the vocabulary, with "@n" replaced by the n-th input (the list given is
// used again from its start past its end); an export in parts keeps each part's list too, and each of its
// sound's windows.
struct BuilderCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<ExportPart> parts;
    std::vector<ExportPart> windows;
};

std::vector<BuilderCase> builder_fixture(const std::vector<std::string>& inputs) {
    std::ifstream in(fs::path(ZUV_SOURCE_DIR) / "tests/fixtures/export_args.json");
    json j = json::parse(in);
    auto list = [&](const json& kept) {
        std::vector<std::string> args;
        for (auto& a : kept) {
            std::string s = a.get<std::string>();
            if (s.size() >= 2 && s[0] == '@' && s.find_first_not_of("0123456789", 1) == std::string::npos)
                s = inputs.at(std::stoul(s.substr(1)) % inputs.size());
            args.push_back(s);
        }
        return args;
    };
    std::vector<BuilderCase> out;
    for (auto& c : j["cases"]) {
        BuilderCase bc{c["name"].get<std::string>(), list(c["args"]), {}, {}};
        if (c.contains("parts"))
            for (auto& p : c["parts"]) bc.parts.push_back({list(p["args"]), p["durationUs"].get<int64_t>()});
        if (c.contains("soundWindows"))
            for (auto& w : c["soundWindows"]) bc.windows.push_back({list(w["args"]), w["durationUs"].get<int64_t>()});
        out.push_back(std::move(bc));
    }
    return out;
}

// Every list of the fixture by name: a part's as "<case>, part <k>", a sound window's as "<case>, window <k>".
std::vector<std::pair<std::string, std::vector<std::string>>> builder_cases(const std::vector<std::string>& inputs) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (auto& c : builder_fixture(inputs)) {
        out.emplace_back(c.name, c.args);
        for (size_t k = 0; k < c.parts.size(); ++k)
            out.emplace_back(c.name + ", part " + std::to_string(k), c.parts[k].args);
        for (size_t k = 0; k < c.windows.size(); ++k)
            out.emplace_back(c.name + ", window " + std::to_string(k), c.windows[k].args);
    }
    return out;
}

// A small timeline of one clip with sound, as the builder writes it, at 320x180.
std::vector<std::string> one_clip_args(const std::string& input, const std::string& seconds,
                                       const char* encoder = "libx264") {
    return zuv::testing::one_clip_args(input, "320x180", seconds, encoder);
}

// A long synthetic timeline made inside the graph (no input file).
std::vector<std::string> long_graph_args(int seconds) {
    std::string L = std::to_string(seconds) + ".000000";
    return {"-filter_complex",
            "color=c=#203040:s=640x360:r=30/1:d=" + L +
                ",format=yuv420p[vout];anullsrc=r=48000:cl=stereo,atrim=0:" + L + "[bed];[bed]anull[aout]",
            "-map",
            "[vout]",
            "-map",
            "[aout]",
            "-c:v",
            "libx264",
            "-preset",
            "medium",
            "-crf",
            "18",
            "-pix_fmt",
            "yuv420p",
            "-r",
            "30/1",
            "-c:a",
            "aac",
            "-b:a",
            "192k",
            "-ar",
            "48000",
            "-ac",
            "2",
            "-t",
            L};
}

struct ExportTest : ::testing::Test {
    static void SetUpTestSuite() {
        media_ = make_temp("media");
        ffmpeg(
            "-f lavfi -i testsrc2=s=320x180:r=30:d=2 -f lavfi -i sine=f=440:d=2 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -c:a aac -shortest " +
            (media_ / "clip.mp4").string());
        // A title that is not UTF-8: FFmpeg prints it raw on standard error before any failure.
        ffmpeg(
            "-f lavfi -i testsrc2=s=320x180:r=30:d=1 -f lavfi -i sine=f=440:d=1 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -c:a aac -shortest -metadata title=\"$(printf 'caf\\351 \\377')\" " +
            (media_ / "tagged.mp4").string());
    }
    static void TearDownTestSuite() { fs::remove_all(media_); }

    void SetUp() override {
        auto r = project::project_create(scope, state, dir.string(), "P");
        ASSERT_TRUE(r.ok()) << err_of(r);
        root = dir / "P";
        state.known_path_add(media_ / "clip.mp4");
        state.known_path_add(media_ / "tagged.mp4");
    }
    void TearDown() override {
        project::project_close(state);
        fs::remove_all(dir);
    }

    std::string clip() const { return (media_ / "clip.mp4").string(); }
    void target_set(const fs::path& p) {
        std::lock_guard lk(state.export_mu);
        state.export_target_path = p;
    }
    std::optional<std::string> meta_target() {
        return state.with_project_slot([](std::optional<state::OpenProject>& p) -> std::optional<std::string> {
            SQLite::Statement q(*p->db, "SELECT value FROM meta WHERE key = 'export_target'");
            if (!q.executeStep()) return std::nullopt;
            return q.getColumn(0).getString();
        });
    }

    struct Run {
        Result<fs::path> result = app_error_message("did not finish");
        std::vector<double> progress;
    };
    // One export through the runner; `on_progress` may act on each fraction (a cancellation).
    Run run(const std::string& job, const std::vector<std::string>& args, int64_t duration_us,
            std::function<void(double)> on_progress = {}, std::vector<ExportPart> parts = {},
            std::vector<ExportPart> windows = {}) {
        Run out;
        ExportRequest req{job, args, duration_us, std::move(parts), at_once, std::move(windows)};
        media::ProgressFn fn = [&](double f) {
            out.progress.push_back(f);
            if (on_progress) on_progress(f);
        };
        zuv::testing::run_coro(
            [&]() -> asio::awaitable<void> { out.result = co_await exporting::export_start(state, req, fn); },
            std::chrono::seconds(120));
        return out;
    }

    // An export going on beside the test's own coroutine: its result once `done`.
    struct Background {
        Background() = default;
        Background(const Background&) = delete;  // its progress function points at it
        Result<fs::path> result = app_error_message("did not finish");
        bool done = false;
        bool moved = false;
        media::ProgressFn progress = [this](double f) { moved = moved || f > 0; };
    };
    // Starts `req` (which must outlive it) beside the calling coroutine and returns once its progress has
    // moved: FFmpeg's first progress line may still say 0.
    asio::awaitable<void> start_in_background(const ExportRequest& req, Background& bg) {
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [&]() -> asio::awaitable<void> {
                bg.result = co_await export_start(state, req, bg.progress);
                bg.done = true;
            },
            asio::detached);
        co_await until(bg.moved);
    }
    // Waits, without holding the thread, until `flag` is set.
    static asio::awaitable<void> until(const bool& flag) {
        asio::steady_timer tick(co_await asio::this_coro::executor);
        while (!flag) {
            tick.expires_after(std::chrono::milliseconds(20));
            co_await tick.async_wait(asio::use_awaitable);
        }
    }

    // Files named like a part file anywhere under the folder.
    static std::vector<fs::path> parts_under(const fs::path& folder) {
        std::vector<fs::path> out;
        for (auto& e : fs::recursive_directory_iterator(folder))
            if (e.path().filename().string().find(".part.") != std::string::npos) out.push_back(e.path());
        return out;
    }
    // Nothing of the runner's is left in the project's "generated" folder (which an export need not create).
    bool generated_empty() const {
        std::error_code ec;
        return !fs::exists(root / "generated", ec) || fs::is_empty(root / "generated");
    }

    static inline fs::path media_;
    size_t at_once = 0;  // parts side by side; 0: the machine's choice
    fs::path dir = make_temp("p");
    fs::path root;
    state::AppState state;
    shell::AssetScope scope;
};

// The FFmpeg processes started by this test process, read from /proc (no program of its own started): how
// many, whether one of them reads frames on its standard input (the picture's one encoder of an export in
// parts) and whether one writes raw samples (a window of the sound).
struct FfmpegChildren {
    size_t count = 0;
    bool reads_stdin = false;
    bool window = false;
    bool copy = false;           // a join: streams copied from the runner's files
    bool sound_encoder = false;  // an encoder of the sound alone, reading the windows' samples
};

FfmpegChildren ffmpeg_children() {
    FfmpegChildren out;
    for (auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream kids(task.path() / "children");
        for (pid_t pid; kids >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name != "ffmpeg") continue;
            ++out.count;
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            bool frames = false, stdin_read = false, samples = false;
            for (std::string arg; std::getline(cmdline, arg, '\0');) {
                frames = frames || arg == "yuv4mpegpipe";
                stdin_read = stdin_read || arg == "pipe:0";
                samples = samples || arg == "f32le";
                out.window = out.window || arg == "pcm_f32le";
                out.copy = out.copy || arg == "copy";
            }
            out.reads_stdin = out.reads_stdin || (frames && stdin_read);
            out.sound_encoder = out.sound_encoder || (samples && stdin_read && !frames);
        }
    }
    return out;
}

// The most FFmpeg processes seen at once while it lives, sampled every millisecond, whether one read its
// standard input and whether a window of the sound ran.
struct FfmpegWatch {
    std::atomic<bool> done{false};
    std::atomic<size_t> most{0};
    std::atomic<bool> one_encoder{false};
    std::atomic<bool> windows{false};
    std::atomic<bool> joined{false};
    std::atomic<bool> sound_encoder{false};
    std::thread sampler{[this] {
        while (!done) {
            FfmpegChildren now = ffmpeg_children();
            most = std::max<size_t>(most, now.count);
            if (now.reads_stdin) one_encoder = true;
            if (now.window) windows = true;
            if (now.copy) joined = true;
            if (now.sound_encoder) sound_encoder = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }};
    size_t stop() {
        done = true;
        if (sampler.joinable()) sampler.join();
        return most;
    }
    ~FfmpegWatch() { stop(); }
};

std::string no_ffmpeg_children() {
    std::string children = capture("ps -o comm= --ppid " + std::to_string(::getpid()));
    return children.find("ffmpeg") == std::string::npos ? "" : children;
}

}  // namespace

// ---- the export target -------------------------------------------------------------------------------

TEST(ExportTargetRules, ExtensionsAndNames) {
    struct Ext {
        const char* in;
        const char* want;
    } exts[] = {
        {"mp4", "mp4"},
        {"MOV", "mov"},
        {"Mkv", "mkv"},
        {"wav", "wav"},
        {"mp3", "mp3"},
        {"M4A", "m4a"},
        {"avi", "Unknown export format: avi"},
        {"AVI", "Unknown export format: avi"},
        {"", "Unknown export format: "},
        {".mp4", "Unknown export format: .mp4"},
    };
    for (auto& c : exts) {
        auto r = export_extension_check(c.in);
        EXPECT_EQ(r.ok() ? *r : r.error().display(), c.want) << c.in;
    }
    // (chosen path, requested extension) → the target
    struct Name {
        const char* chosen;
        const char* ext;
        const char* want;
    } names[] = {
        {"/out/Film.mp4", "mp4", "/out/Film.mp4"},       {"/out/Film.MP4", "mp4", "/out/Film.MP4"},
        {"/out/Film.mov", "mp4", "/out/Film.mp4"},       {"/out/Film", "mp4", "/out/Film.mp4"},
        {"/out/Film.final cut", "mp4", "/out/Film.mp4"}, {"/out/Film.take2", "mp4", "/out/Film.mp4"},
        {"/out/.hidden", "mov", "/out/.hidden.mov"},     {"/out/a.b.c", "wav", "/out/a.b.wav"},
        {"/out/Film.", "mkv", "/out/Film.mkv"},
    };
    for (auto& c : names) EXPECT_EQ(pick_result_path(c.chosen, c.ext), fs::path(c.want)) << c.chosen;
    EXPECT_EQ(with_extension("/out/", "mp4"), fs::path("/out/"));
}

TEST_F(ExportTest, TargetCommandsStoreTheTargetAndReopeningRestoresIt) {
    zuv::testing::CommandHost host(state);
    auto answers = std::make_shared<shell::AnswerDialogs>(
        std::vector<json>{json((dir / "Film.take2").string()), json(nullptr), json((dir / "Cut.MP4").string())});
    host.app().set_dialogs(answers);

    EXPECT_EQ(host.reply("export_target"), "null");
    EXPECT_EQ(host.reply("export_target_extension", {{"extension", "mov"}}), "null");
    EXPECT_EQ(meta_target(), std::nullopt);
    EXPECT_EQ(host.reply("export_target_exists"), "false");
    EXPECT_EQ(host.reply("export_running"), "null");

    // Chosen in the dialog: the requested extension is forced; stored in memory and in the meta row.
    std::string film = (dir / "Film.mp4").string();
    EXPECT_EQ(
        host.reply("export_pick_path", {{"defaultName", "Film.mp4"}, {"defaultDir", nullptr}, {"extension", nullptr}}),
        json(film).dump());
    EXPECT_EQ(host.reply("export_target"), json(film).dump());
    EXPECT_EQ(meta_target(), film);
    // Whether an export there would replace a file.
    EXPECT_EQ(host.reply("export_target_exists"), "false");
    spit(film, "an earlier export");
    EXPECT_EQ(host.reply("export_target_exists"), "true");
    fs::remove(film);
    // Cancelled: null, the target stays.
    EXPECT_EQ(host.reply("export_pick_path", {{"defaultName", "x"}, {"extension", "mov"}}), "null");
    EXPECT_EQ(host.reply("export_target"), json(film).dump());
    // A name already carrying the extension in another case is kept as chosen.
    EXPECT_EQ(host.reply("export_pick_path", {{"defaultName", "x"}, {"extension", "mp4"}}),
              json((dir / "Cut.MP4").string()).dump());

    EXPECT_EQ(host.reply("export_target_extension", {{"extension", "MOV"}}), json((dir / "Cut.mov").string()).dump());
    EXPECT_EQ(host.reply("export_target_extension", {{"extension", "avi"}}), "err: Unknown export format: avi");
    EXPECT_EQ(host.reply("export_pick_path", {{"defaultName", "x"}, {"extension", "AVI"}}),
              "err: Unknown export format: avi");
    EXPECT_EQ(meta_target(), (dir / "Cut.mov").string());
    // The same extension again still writes the row.
    state.with_project_slot(
        [](std::optional<state::OpenProject>& p) { p->db->exec("DELETE FROM meta WHERE key = 'export_target'"); });
    EXPECT_EQ(host.reply("export_target_extension", {{"extension", "mov"}}), json((dir / "Cut.mov").string()).dump());
    EXPECT_EQ(meta_target(), (dir / "Cut.mov").string());

    // Closing keeps the target; reopening restores the stored one; its folder gone → no target.
    project::project_close(state);
    target_set(dir / "elsewhere.mp4");
    ASSERT_TRUE(project::project_open(scope, state, root.string()).ok());
    EXPECT_EQ(host.reply("export_target"), json((dir / "Cut.mov").string()).dump());
    fs::create_directories(dir / "gone");
    set_export_target(state, dir / "gone" / "Film.mkv");
    project::project_close(state);
    fs::remove_all(dir / "gone");
    ASSERT_TRUE(project::project_open(scope, state, root.string()).ok());
    EXPECT_EQ(host.reply("export_target"), "null");
}

TEST_F(ExportTest, ThePickDialogStartsInTheRightFolderWithOneFilter) {
    fs::create_directories(dir / "somewhere");
    spit(dir / "a-file", "x");
    struct Case {
        std::optional<std::string> default_dir;
        std::optional<std::string> ext;
        std::string folder;
        const char* label;
    } cases[] = {
        {std::nullopt, std::nullopt, (root / "exports").string(), "MP4 video"},
        {"", "wav", (root / "exports").string(), "WAV audio"},
        {(dir / "a-file").string(), "M4A", (root / "exports").string(), "M4A audio"},
        {(dir / "somewhere").string(), "mkv", (dir / "somewhere").string(), "Matroska video"},
    };
    for (auto& c : cases) {
        std::string ext;
        auto o = pick_dialog_options(state, PickRequest{"Film.mp4", c.default_dir, c.ext}, ext);
        ASSERT_TRUE(o.ok()) << err_of(o);
        EXPECT_EQ(o->default_path, (fs::path(c.folder) / "Film.mp4").string());
        ASSERT_EQ(o->filters.size(), 1u);
        EXPECT_EQ(o->filters[0].name, c.label);
        EXPECT_EQ(o->filters[0].extensions, std::vector<std::string>{ext});
        EXPECT_EQ(o->title, std::nullopt);
    }
    // Without a project only an existing folder will do.
    project::project_close(state);
    std::string ext;
    EXPECT_EQ(err_of(pick_dialog_options(state, PickRequest{"F", std::nullopt, std::nullopt}, ext)),
              "No project is open");
    EXPECT_TRUE(pick_dialog_options(state, PickRequest{"F", (dir / "somewhere").string(), std::nullopt}, ext).ok());

    // A dialog that goes away without answering.
    struct Vanishing : shell::Dialogs {
        void open(const shell::OpenOptions&, shell::OpenDone) override {}
        void save(const shell::SaveOptions&, shell::SaveDone) override {}
    };
    zuv::testing::CommandHost host(state);
    host.app().set_dialogs(std::make_shared<Vanishing>());
    EXPECT_EQ(host.reply("export_pick_path", {{"defaultName", "F"}, {"defaultDir", (dir / "somewhere").string()}}),
              "err: The dialog closed unexpectedly");
}

// ---- encoder detection -------------------------------------------------------------------------------

// One detection, awaited without the bridge's time limit (ten FFmpeg runs take a while on a busy machine):
// the JSON answer or "err: " and the message.
std::string detect(state::AppState& state) {
    std::string out = "did not finish";
    zuv::testing::run_coro(
        [&]() -> asio::awaitable<void> {
            auto r = co_await media::encoder_list(state);
            out = r.ok() ? json(*r).dump() : "err: " + r.error().display();
        },
        std::chrono::seconds(240));
    return out;
}

TEST(DetectEncoders, RealFFmpegOnceAndWrappersThatFail) {
    auto real = process::ffmpeg_path();
    ASSERT_TRUE(real.ok());
    fs::path bin = make_temp("bin");
    fs::path count = bin / "runs";
    const char* old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    auto wrapper = [&](const std::string& refuse) {
        std::ofstream w(bin / "ffmpeg");
        w << "#!/bin/sh\necho run >> '" << count.string() << "'\n";
        if (!refuse.empty()) w << "case \" $* \" in *\" " << refuse << " \"*) exit 1;; esac\n";
        w << "exec '" << real->string() << "' \"$@\"\n";
        w.close();
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        fs::remove(count);
    };
    auto runs = [&] {
        std::ifstream in(count);
        int n = 0;
        std::string line;
        while (std::getline(in, line)) ++n;
        return n;
    };
    setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);

    {
        wrapper("");
        state::AppState state;
        // Here the software encoders work and the hardware ones fail without their devices.
        EXPECT_EQ(detect(state), R"(["libx264","libx265"])");
        EXPECT_EQ(runs(), 10);
        // The command answers from memory.
        zuv::testing::CommandHost host(state);
        EXPECT_EQ(host.reply("detect_encoders"), R"(["libx264","libx265"])");
        EXPECT_EQ(runs(), 10) << "a second call runs no FFmpeg";
    }
    {
        wrapper("libx264");  // only libx265 works
        state::AppState state;
        EXPECT_EQ(detect(state), "err: This FFmpeg has no working H.264 encoder");
        EXPECT_EQ(runs(), 10);
        EXPECT_EQ(detect(state), "err: This FFmpeg has no working H.264 encoder");
        EXPECT_EQ(runs(), 20) << "a failed detection is tried again";
        wrapper("");
        EXPECT_EQ(detect(state), R"(["libx264","libx265"])");
    }
    {
        // Concurrent callers share one detection.
        wrapper("");
        state::AppState state;
        std::vector<std::string> answers;
        zuv::testing::run_coro(
            [&]() -> asio::awaitable<void> {
                using namespace boost::asio::experimental::awaitable_operators;
                auto [a, b] = co_await (media::encoder_list(state) && media::encoder_list(state));
                answers = {a.ok() ? (*a)[0] : err_of(a), b.ok() ? (*b)[0] : err_of(b)};
            },
            std::chrono::seconds(240));
        EXPECT_EQ(answers, (std::vector<std::string>{"libx264", "libx264"}));
        EXPECT_EQ(runs(), 10);
    }
    {
        // No FFmpeg at all: the media engine's message, and nothing kept.
        setenv("PATH", (bin / "empty").c_str(), 1);
        state::AppState state;
        zuv::testing::CommandHost host(state);
        EXPECT_EQ(host.reply("detect_encoders").rfind("err: Zuv's media engine is missing", 0), 0u);
        std::lock_guard lk(state.encoders_mu);
        EXPECT_EQ(state.encoders, std::nullopt);
    }
    setenv("PATH", saved.c_str(), 1);
    fs::remove_all(bin);
}

// ---- the argument checks -----------------------------------------------------------------------------

TEST_F(ExportTest, InputsMustBeFilesOfThisProject) {
    fs::create_directories(root / "generated");
    spit(root / "generated" / "motion_0000abcd.mov", "x");
    spit(root / "proxies" / "clip_1.mp4", "x");
    fs::create_directories(root / "generated-other");
    spit(root / "generated-other" / "x.mov", "x");
    fs::create_symlink(root / "proxies" / "clip_1.mp4", root / "generated" / "link.mp4");
    std::string gen = (root / "generated").string();
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"-t", "1"}, ""},
        {{"-i", clip()}, ""},
        {{"-i", gen + "/motion_0000abcd.mov"}, ""},
        {{"-i", gen + "/not-yet-rendered.mov"}, ""},
        {{"-i", clip(), "-i"}, "Missing input after -i"},
        {{"-i", "-i", "x"}, "-i isn't part of this project"},
        {{"-i", "/nowhere/x.mp4", "-i"}, "/nowhere/x.mp4 isn't part of this project"},
        {{"-i", (root / "proxies" / "clip_1.mp4").string()},
         (root / "proxies" / "clip_1.mp4").string() + " isn't part of this project"},
        {{"-i", gen + "/../proxies/clip_1.mp4"}, gen + "/../proxies/clip_1.mp4 isn't part of this project"},
        {{"-i", gen + "/../proxies/none.mp4"}, gen + "/../proxies/none.mp4 isn't part of this project"},
        {{"-i", gen + "/link.mp4"}, gen + "/link.mp4 isn't part of this project"},
        {{"-i", (root / "generated-other" / "x.mov").string()},
         (root / "generated-other" / "x.mov").string() + " isn't part of this project"},
        {{"-f", "lavfi", "-i", "color=c=black:s=64x64"}, "color=c=black:s=64x64 isn't part of this project"},
        {{"-i", "file:" + clip()}, "file:" + clip() + " isn't part of this project"},
        {{"-i", "concat:" + clip() + "|" + clip()}, "concat:" + clip() + "|" + clip() + " isn't part of this project"},
        {{"-i", "clip.mp4"}, "clip.mp4 isn't part of this project"},
    };
    for (auto& c : cases) {
        auto r = export_inputs_check(state, c.args);
        EXPECT_EQ(r.ok() ? "" : r.error().display(), c.want) << c.args.back();
    }
    project::project_close(state);
    EXPECT_EQ(err_of(export_inputs_check(state, {"-i", gen + "/motion_0000abcd.mov"})),
              gen + "/motion_0000abcd.mov isn't part of this project");
    EXPECT_TRUE(export_inputs_check(state, {"-t", "1"}).ok());
}

TEST(ExportVocabulary, TheBuildersOutputsPass) {
    for (auto& [name, args] : builder_cases({"/m/a.png", "/m/b.mov", "/m/c.mp4", "/m/d.wav", "/m/e.mp4", "/m/f.mp4",
                                             "/m/g.mp4", "/m/h.mp4", "/m/i.mp4", "/m/j.mp4"}))
        EXPECT_EQ(err_of(export_options_check(args)), "(ok)") << name;
}

// libx264's frame threads and lookahead are bounded by what their frames take, by the frame's size and
// format, on any number of cores; small frames keep FFmpeg's own choice.
TEST(ExportEncoderLimits, Libx264IsBoundedByItsFramesBytes) {
    using V = std::vector<std::string>;
    struct Case {
        uint32_t w, h;
        const char* pix_fmt;
        unsigned cores;
        V want;
    };
    const Case cases[] = {
        // A thread a core stays; what FFmpeg adds past that goes where the frames' budget is spent.
        {1920, 1080, "yuv420p", 15, {"-threads:v", "15", "-rc-lookahead", "21"}},
        {1920, 1080, "yuv420p", 8, {"-threads:v", "10", "-rc-lookahead", "21"}},
        {1920, 1080, "yuv420p", 32, {"-threads:v", "32", "-rc-lookahead", "21"}},
        // Six threads of its own on four cores are within the budget.
        {1920, 1080, "yuv420p", 4, {"-rc-lookahead", "21"}},
        {1920, 1080, "yuv420p", 1, {"-rc-lookahead", "21"}},
        {1280, 720, "yuv420p", 15, {}},
        {640, 360, "yuv420p", 64, {}},
        // Large frames keep a thread a core and ten frames of lookahead.
        {3840, 2160, "yuv420p", 15, {"-threads:v", "15", "-rc-lookahead", "10"}},
        {3840, 2160, "yuv420p", 2, {"-threads:v", "2", "-rc-lookahead", "10"}},
        {1920, 1080, "yuv422p10le", 15, {"-threads:v", "15", "-rc-lookahead", "10"}},
        {1920, 1080, "yuv420p10le", 15, {"-threads:v", "15", "-rc-lookahead", "10"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(x264_limits(c.w, c.h, c.pix_fmt, c.cores), c.want)
            << c.w << "x" << c.h << " " << c.pix_fmt << " on " << c.cores;

    // The size is the base the graph lays the picture over; the codec's options say the encoder and format.
    const V picture = {"-i",
                       "/m/a.mp4",
                       "-filter_complex",
                       "color=c=#000000:s=1920x1080:r=30/1:d=0.983333,format=yuv420p[base];[0:v]setsar=1[v0];"
                       "[base][v0]overlay[c0];[c0]format=yuv420p[vout]",
                       "-map",
                       "[vout]"};
    const V x264 = {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p"};
    EXPECT_EQ(encoder_limits(picture, x264, 15), (V{"-threads:v", "15", "-rc-lookahead", "21"}));
    EXPECT_EQ(encoder_limits(picture, {"-c:v", "libx265", "-pix_fmt", "yuv420p"}, 15), V{});
    EXPECT_EQ(encoder_limits({"-i", "/m/a.mp4", "-filter_complex", "[0:a]anull[aout]"}, x264, 15), V{});
    // Every list of the builder's that composes a picture for libx264 has such a base: made 4K, it is bounded.
    const std::regex size("s=\\d+x\\d+");
    size_t seen = 0;
    for (auto [name, args] : builder_cases({"/m/a.png", "/m/b.mov", "/m/c.mp4", "/m/d.wav", "/m/e.mp4", "/m/f.mp4",
                                            "/m/g.mp4", "/m/h.mp4", "/m/i.mp4", "/m/j.mp4"})) {
        auto codec = std::find(args.rbegin(), args.rend(), "-c:v");
        if (codec == args.rend() || *(codec - 1) != "libx264" ||
            std::find(args.begin(), args.end(), "[vout]") == args.end())
            continue;
        for (auto& a : args) a = std::regex_replace(a, size, "s=3840x2160", std::regex_constants::format_first_only);
        EXPECT_EQ(encoder_limits(args, args, 15), (V{"-threads:v", "15", "-rc-lookahead", "10"})) << name;
        ++seen;
    }
    EXPECT_GT(seen, 3u);
}

// The parts' runs at once, by the cores: through one encoder two parts primed beside the one pumped (each
// place about 100 MB at 1080p, beside an encoder of a thread a core), with encoders of their own two parts.
TEST(ExportPartsAtOnce, ByTheCores) {
    struct Case {
        unsigned cores;
        size_t composers, parts;
    };
    const Case cases[] = {
        {1, 2, 1}, {2, 2, 1}, {3, 2, 1}, {4, 3, 2}, {8, 3, 2}, {15, 3, 2}, {32, 3, 2}, {128, 3, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(composers_at_once(c.cores), c.composers) << c.cores << " cores";
        EXPECT_EQ(parts_at_once(c.cores), c.parts) << c.cores << " cores";
    }
}

TEST(ExportVocabulary, EverythingElseIsRefused) {
    const std::string ok_graph = "anullsrc=r=48000:cl=stereo,atrim=0:1.000000[bed];[bed]anull[aout]";
    auto with_graph = [&](const std::string& g) {
        return std::vector<std::string>{"-filter_complex", g, "-map", "[aout]"};
    };
    struct Case {
        std::vector<std::string> args;
        std::string refused;
    } cases[] = {
        // outputs of its own
        {{"-map", "[aout]", "/tmp/other.mp4"}, "/tmp/other.mp4"},
        {{"-map", "[aout]", "-"}, "-"},
        {{"-map", "[aout]", "-f", "tee", "[f=mp4]/tmp/x.mp4"}, "-f"},
        // options that read or write other files
        {{"-filter_complex_script", "/etc/passwd"}, "-filter_complex_script"},
        {{"-/filter_complex", "/etc/passwd"}, "-/filter_complex"},
        {{"-attach", "/etc/passwd"}, "-attach"},
        {{"-dump_attachment:t", "/tmp/x"}, "-dump_attachment:t"},
        {{"-passlogfile", "/tmp/x"}, "-passlogfile"},
        {{"-pass", "1"}, "-pass"},
        {{"-vstats_file", "/tmp/x"}, "-vstats_file"},
        {{"-report"}, "-report"},
        {{"-progress", "/tmp/x"}, "-progress"},
        {{"-sdp_file", "/tmp/x"}, "-sdp_file"},
        {{"-x264-params", "stats=/tmp/x264.log"}, "stats=/tmp/x264.log"},
        {{"-x265-params", "csv=/tmp/x.csv"}, "-x265-params"},
        {{"-x264opts", "stats=/tmp/x"}, "-x264opts"},
        {{"-stats"}, "-stats"},
        {{"-metadata", "title=x"}, "-metadata"},
        {{"-c:v", "copy"}, "copy"},
        {{"-c:v", "libx264 -y"}, "libx264 -y"},
        {{"-b:v", "8000k:/x"}, "8000k:/x"},
        {{"-map", "0:v"}, "0:v"},
        {{"-ss"}, "-ss"},
        {{"-t", "1;rm"}, "1;rm"},
        // graph sources and filters that open files or addresses
        {with_graph("movie=/etc/passwd[m];" + ok_graph), "movie=/etc/passwd"},
        {with_graph("amovie=/home/u/a.wav[m];" + ok_graph), "amovie=/home/u/a.wav"},
        {with_graph(ok_graph + ";[aout]ametadata=mode=print:file=/tmp/x[o]"), "ametadata=mode=print:file=/tmp/x"},
        {with_graph("[0:v]subtitles=/tmp/x.srt[v]"), "subtitles=/tmp/x.srt"},
        {with_graph("[0:v]drawtext=textfile=/etc/passwd[v]"), "drawtext=textfile=/etc/passwd"},
        {with_graph("[0:v]format=rgba,sendcmd=f=/tmp/cmds.txt[v]"), "sendcmd=f=/tmp/cmds.txt"},
        {with_graph("[0:v]sendcmd=c='0.0 colorchannelmixer@k0 aa 1.0,overlay@x x 0'[v]"),
         "sendcmd=c=0.0 colorchannelmixer@k0 aa 1.0,overlay@x x 0"},
        {with_graph("[0:v]sendcmd=c='0 colorchannelmixer@k0 aa 1':f=/tmp/x[v]"),
         "sendcmd=c=0 colorchannelmixer@k0 aa 1:f=/tmp/x"},
        {with_graph("[0:v]zmq=bind_address=tcp\\://0.0.0.0\\:5555[v]"), "zmq=bind_address=tcp://0.0.0.0:5555"},
        {with_graph("[0:v]scale=/w=/tmp/w.txt[v]"), "scale=/w=/tmp/w.txt"},
        // a sample rate only in the form the sound's stretch writes
        {with_graph("[0:a]asetrate=r=45000[a];" + ok_graph), "asetrate=r=45000"},
        {with_graph("[0:a]asetrate=45000:/r=/tmp/x[a];" + ok_graph), "asetrate=45000:/r=/tmp/x"},
        {with_graph("[0:a]asetrate=0[a];" + ok_graph), "asetrate=0"},
        {with_graph("[0:a]asetrate[a];" + ok_graph), "asetrate"},
        // a name hidden by quoting is still the name FFmpeg reads
        {with_graph("'movie'=x[m]"), "movie=x"},
        {with_graph("mo\\vie=x[m]"), "movie=x"},
        {with_graph("sws_flags=bicubic;" + ok_graph), "sws_flags=bicubic"},
        // graphs FFmpeg would read differently from how they look
        {with_graph("color=c='black[v]"), "color=c='black[v]"},
        {with_graph("[0:v]scale=2:2[v"), "[0:v]scale=2:2[v"},
        {with_graph("color@=c=black[v]"), "color@=c=black"},
    };
    for (auto& c : cases)
        EXPECT_EQ(err_of(export_options_check(c.args)), "That export option isn't allowed: " + c.refused)
            << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(err_of(export_options_check(with_graph(ok_graph))), "(ok)");
    EXPECT_EQ(err_of(export_options_check(with_graph("[0:a]asetrate=45000,aresample=48000[a];" + ok_graph))), "(ok)");
}

TEST(ExportVocabulary, TheGraphIsReadAsFFmpegReadsIt) {
    struct Case {
        const char* graph;
        std::vector<std::string> names;
    } cases[] = {
        {"[0:v]overlay=x='if(lt(t,1),0,1)':enable='between(t,0,1)'[c0];[c0]format=yuv420p[vout]",
         {"overlay", "format"}},
        {" color = c=black , format=yuv420p [v] ; anullsrc", {"color", "format", "anullsrc"}},
        {"sendcmd=c='0.0 a aa 1;0.1 a aa 0',colorchannelmixer@k0=aa=1", {"sendcmd", "colorchannelmixer@k0"}},
        {"'a,b'=x", {"a,b"}},
        {"a\\;b", {"a;b"}},
    };
    for (auto& c : cases) {
        auto r = graph_filter_names(c.graph);
        ASSERT_TRUE(r.ok()) << c.graph;
        EXPECT_EQ(*r, c.names) << c.graph;
    }
    for (const char* bad : {"", "a,,b", "[x", "a='b", "a;;"}) EXPECT_FALSE(graph_filter_names(bad).ok()) << bad;
}

// ---- running exports ---------------------------------------------------------------------------------

TEST_F(ExportTest, AShortExportStreamsProgressAndPutsTheFileInPlace) {
    fs::path target = dir / "out" / "Film.mp4";
    fs::create_directories(target.parent_path());
    target_set(target);
    auto r = run("export_ab12cd34", one_clip_args(clip(), "2.000000"), 2'000'000);
    ASSERT_TRUE(r.result.ok()) << err_of(r.result);
    EXPECT_EQ(*r.result, target);
    ASSERT_GE(r.progress.size(), 2u);
    EXPECT_EQ(r.progress.back(), 1.0);
    for (size_t i = 1; i < r.progress.size(); ++i) EXPECT_GE(r.progress[i], r.progress[i - 1]);
    for (double f : r.progress) EXPECT_TRUE(f >= 0 && f <= 1) << f;
    // A real video with sound of the timeline's length.
    std::string probe = capture(
        "ffprobe -v error -show_entries stream=codec_name,width -show_entries format=duration "
        "-of compact '" +
        target.string() + "'");
    EXPECT_NE(probe.find("codec_name=h264|width=320"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("duration=2.0"), std::string::npos) << probe;
    EXPECT_TRUE(parts_under(dir).empty());
    EXPECT_EQ(state.job_count(), 0u);
    // The output is not a media file of the project.
    EXPECT_FALSE(state.known_path_contains(target.string()));

    // Through the bridge: the answer is the path as text.
    zuv::testing::CommandHost host(state);
    EXPECT_EQ(host.reply("export_start", {{"jobId", "export_x"},
                                          {"args", one_clip_args(clip(), "0.500000")},
                                          {"durationUs", 500000},
                                          {"onProgress", {{"channel", 3}}}}),
              json(target.string()).dump());
    EXPECT_EQ(
        host.reply("export_start",
                   {{"jobId", "export_x"}, {"args", {"-i"}}, {"durationUs", "x"}, {"onProgress", {{"channel", 3}}}})
            .rfind("err: invalid args `durationUs` for command `export_start`", 0),
        0u);
}

// A playlist among the known files (a shared project's document can list one): its reader would put the
// clip it names, outside the project, into the video. The export refuses it by its reader and writes nothing;
// the clip itself still exports, read only by the reader its probe found.
TEST_F(ExportTest, APlaylistAmongTheInputsIsRefusedByItsReader) {
    fs::path target = dir / "out" / "Trip.mp4";
    fs::create_directories(target.parent_path());
    target_set(target);
    const fs::path playlist = root / "trip.m3u8";
    spit(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + clip() + "\n#EXT-X-ENDLIST\n");
    state.known_path_add(playlist);
    auto refused = run("export_list0001", one_clip_args(playlist.string(), "1.000000"), 1'000'000);
    ASSERT_FALSE(refused.result.ok());
    EXPECT_EQ(err_of(refused.result), "That file type isn't supported: hls");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(parts_under(dir).empty());
    EXPECT_EQ(state.job_count(), 0u);
    auto r = run("export_list0002", one_clip_args(clip(), "1.000000"), 1'000'000);
    ASSERT_TRUE(r.result.ok()) << err_of(r.result);
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(ExportTest, ChecksAnswerBeforeAnythingIsRegisteredOrWritten) {
    fs::path target = dir / "Film.mp4";
    spit(target, "earlier export");
    struct Case {
        std::optional<fs::path> target;
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {std::nullopt, one_clip_args(clip(), "1.000000"), "Choose where to save the video first"},
        {target, {"-i", clip(), "-i"}, "Missing input after -i"},
        {target, {"-i", "/etc/passwd"}, "/etc/passwd isn't part of this project"},
        {target,
         {"-i", clip(), "-map", "[aout]", "/tmp/second-output.mp4"},
         "That export option isn't allowed: /tmp/second-output.mp4"},
        {fs::path(clip()), one_clip_args(clip(), "1.000000"),
         "The video can't be saved over one of its own sources: " + clip()},
        {media_ / "x" / ".." / "clip.mp4", one_clip_args(clip(), "1.000000"),
         "The video can't be saved over one of its own sources: " + (media_ / "x" / ".." / "clip.mp4").string()},
        {media_ / "tagged.mp4", one_clip_args(clip(), "1.000000"),
         "The video can't be saved over one of its own sources: " + (media_ / "tagged.mp4").string()},
    };
    std::string before = slurp(clip());
    for (auto& c : cases) {
        {
            std::lock_guard lk(state.export_mu);
            state.export_target_path = c.target;
        }
        auto r = run("export_chk", c.args, 1'000'000);
        EXPECT_EQ(err_of(r.result), c.want);
        EXPECT_TRUE(r.progress.empty());
    }
    EXPECT_EQ(slurp(clip()), before) << "a source is never touched";
    EXPECT_EQ(slurp(target), "earlier export");
    EXPECT_EQ(state.job_count(), 0u);
    EXPECT_TRUE(parts_under(dir).empty());
}

TEST_F(ExportTest, AFailingEncoderReportsTheLastLinesOfFFmpegAndKeepsAnEarlierFile) {
    fs::path target = dir / "Film.mp4";
    spit(target, "earlier export");
    target_set(target);
    // h264_nvenc is built into this FFmpeg but has no device here; the source's title is not UTF-8.
    auto r = run("export_bad", one_clip_args((media_ / "tagged.mp4").string(), "1.000000", "h264_nvenc"), 1'000'000);
    ASSERT_FALSE(r.result.ok());
    std::string msg = r.result.error().display();
    auto lines = process::stderr_last_lines(msg);
    EXPECT_EQ(lines.size(), 4u) << msg;
    EXPECT_EQ(lines.back(), "Conversion failed!") << msg;
    EXPECT_NE(msg.find("Error"), std::string::npos) << msg;
    EXPECT_EQ(utf8_lossy(msg), msg);
    EXPECT_EQ(slurp(target), "earlier export");
    EXPECT_TRUE(parts_under(dir).empty());
    EXPECT_EQ(state.job_count(), 0u);
}

TEST_F(ExportTest, CancellingKillsFFmpegFreesTheJobAndLeavesNoPartFile) {
    fs::path target = dir / "Long.mp4";
    spit(target, "earlier export");
    target_set(target);
    bool cancelled = false;
    auto r = run("export_cancel1", long_graph_args(120), 120'000'000, [&](double) {
        if (!cancelled) state.job_cancel("export_cancel1");
        cancelled = true;
    });
    EXPECT_EQ(err_of(r.result), "Cancelled");
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(no_ffmpeg_children(), "");
    EXPECT_EQ(state.job_count(), 0u);
    EXPECT_TRUE(parts_under(dir).empty());
    EXPECT_EQ(slurp(target), "earlier export");

    // Closing the project cancels a running export too (the graph needs no input and no project).
    bool closed = false;
    r = run("export_cancel2", long_graph_args(120), 120'000'000, [&](double) {
        if (!closed) project::project_close(state);
        closed = true;
    });
    EXPECT_EQ(err_of(r.result), "Cancelled");
    EXPECT_EQ(state.job_count(), 0u);
    EXPECT_EQ(slurp(target), "earlier export");
}

TEST_F(ExportTest, ALongGraphGoesThroughARunnerScriptThatIsRemovedAfterwards) {
    fs::path target = dir / "Keys.mp4";
    target_set(target);
    // A keyframed opacity sampled every frame for a long clip makes a graph far beyond one argument's limit.
    std::string cmds;
    for (int i = 0; i < 9000; ++i) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%s%d.%04d colorchannelmixer@k0 aa %d.%03d", i ? ";" : "", i / 30,
                      (i % 30) * 333, (i / 2) % 2, (i * 7) % 1000);
        cmds += buf;
    }
    auto args = one_clip_args(clip(), "1.000000");
    std::string& graph = args[7];
    size_t at = graph.find(",setsar=1");
    graph.insert(at, ",format=rgba,sendcmd=c='" + cmds + "',colorchannelmixer@k0=aa=1.000");
    ASSERT_GT(graph.size(), 200'000u);
    auto r = run("export_keys", args, 1'000'000);
    ASSERT_TRUE(r.result.ok()) << err_of(r.result);
    EXPECT_TRUE(fs::exists(target));
    ASSERT_TRUE(fs::is_directory(root / "generated"));
    EXPECT_TRUE(generated_empty()) << "the runner's script is removed";
    // A script named by the interface is never taken.
    EXPECT_EQ(err_of(run("export_keys", {"-filter_complex_script", (root / "generated" / "g.txt").string()}, 0).result),
              "That export option isn't allowed: -filter_complex_script");
}

TEST_F(ExportTest, OneExportRunsAtATimeEachWithAPartFileOfItsOwn) {
    fs::path target = dir / "Long.mp4";
    spit(target, "earlier export");
    target_set(target);
    ExportRequest first{"export_first", long_graph_args(120), 120'000'000, {}, 0, {}};
    Background running;
    std::vector<std::string> refusals;
    std::vector<fs::path> part_files;
    std::optional<state::AppState::RunningExport> seen;
    zuv::testing::run_coro(
        [&]() -> asio::awaitable<void> {
            co_await start_in_background(first, running);
            {
                std::lock_guard lk(state.export_mu);
                seen = state.running_export;
            }
            part_files = parts_under(dir);
            // The same file, then another one: both refused while the first runs, which goes on.
            const media::ProgressFn none = [](double) {};
            ExportRequest second{"export_second", long_graph_args(1), 1'000'000, {}, 0, {}};
            auto again = co_await export_start(state, second, none);
            refusals.push_back(err_of(again));
            target_set(dir / "Other.mp4");
            again = co_await export_start(state, second, none);
            refusals.push_back(err_of(again));
            state.job_cancel("export_first");
            co_await until(running.done);
        },
        std::chrono::seconds(60));
    EXPECT_EQ(refusals, (std::vector<std::string>{"An export to this file is already running.",
                                                  "Another export is running. Wait for it or cancel it."}));
    EXPECT_EQ(err_of(running.result), "Cancelled");
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->job_id, "export_first");
    EXPECT_EQ(seen->target, target);
    EXPECT_GT(seen->progress, 0.0);
    // The first export's part file: "Long.<16 hex>.part.mp4", not a name that another export would share.
    ASSERT_EQ(part_files.size(), 1u);
    std::string name = part_files[0].filename().string();
    EXPECT_EQ(name.size(), std::string("Long.0123456789abcdef.part.mp4").size()) << name;
    EXPECT_EQ(name.rfind("Long.", 0), 0u) << name;
    EXPECT_TRUE(parts_under(dir).empty());
    EXPECT_EQ(slurp(target), "earlier export");
    // Once it has ended, the next export runs.
    auto r = run("export_third", long_graph_args(1), 1'000'000);
    EXPECT_TRUE(r.result.ok()) << err_of(r.result);
    std::lock_guard lk(state.export_mu);
    EXPECT_FALSE(state.running_export.has_value());
}

// A reloaded page opens its project again: the export running in it goes on, with its files, while every
// other job is cancelled as at any opening; opening another project cancels the export too.
TEST_F(ExportTest, ReopeningTheProjectKeepsItsRunningExport) {
    fs::path target = dir / "Long.mp4";
    target_set(target);
    ExportRequest req{"export_kept", long_graph_args(120), 120'000'000, {}, 0, {}};
    Background running;
    bool other_cancelled = false, still_running = false, part_kept = false;
    fs::path other = make_temp("other");
    zuv::testing::run_coro(
        [&]() -> asio::awaitable<void> {
            co_await start_in_background(req, running);
            state::JobHandle preparing = state.job_register("prepare:a_1");
            // The same folder written another way.
            auto again = project::project_open(scope, state, (root / "." / "").string());
            EXPECT_TRUE(again.ok()) << err_of(again);
            other_cancelled = preparing.signalled();
            state.job_remove("prepare:a_1", preparing);
            asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(500));
            co_await settle.async_wait(asio::use_awaitable);
            still_running = !running.done && running_export_job(state) == std::optional<std::string>("export_kept");
            part_kept = parts_under(dir).size() == 1;
            // Another project: the export is cancelled.
            auto made = project::project_create(scope, state, other.string(), "Other");
            EXPECT_TRUE(made.ok()) << err_of(made);
            co_await until(running.done);
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(other_cancelled);
    EXPECT_TRUE(still_running);
    EXPECT_TRUE(part_kept);
    EXPECT_EQ(err_of(running.result), "Cancelled");
    EXPECT_TRUE(parts_under(dir).empty());
    EXPECT_FALSE(running_export_job(state).has_value());
    fs::remove_all(other);
}

TEST_F(ExportTest, OpeningAProjectRemovesWhatAKilledRunLeftBehindAndNothingElse) {
    fs::path out = dir / "out";
    fs::create_directories(out);
    set_export_target(state, out / "Film.mp4");
    const std::string tag = "0123456789abcdef";
    const std::vector<fs::path> left = {
        root / "proxies" / "a_1.part.mp4",
        root / "proxies" / ("a_2." + tag + ".part.m4a"),
        root / "generated" / ("motion_12ab34cd." + tag + ".part.mov"),
        root / "generated" / ("export-" + tag + "-sound.mp4"),
        root / "generated" / ("export-" + tag + "-picture.mov"),
        root / "generated" / ("export-" + tag + "-3.mkv"),
        root / "generated" / ("export-" + tag + ".ffconcat"),
        root / "generated" / ("export-graph-" + tag + ".txt"),
        out / ("Film." + tag + ".part.mp4"),
        out / ("Earlier cut." + tag + ".part.MOV"),
        out / "Film.part.mp4",
    };
    const std::vector<fs::path> kept = {
        root / "proxies" / "a_1.mp4",
        root / "generated" / "motion_12ab34cd.mov",
        root / "generated" / "export-notes.txt",
        root / "generated" / ("export-" + tag + "x.mov"),
        root / "part.mp4",
        out / "Film.mp4",
        out / "Holiday.part.mp4",
        out / ("Notes." + tag + ".part.txt"),
        out / ("Film.0123.part.mp4"),
    };
    for (const auto& p : left) {
        fs::create_directories(p.parent_path());
        spit(p, "x");
    }
    for (const auto& p : kept) {
        fs::create_directories(p.parent_path());
        spit(p, "x");
    }
    project::project_close(state);
    ASSERT_TRUE(project::project_open(scope, state, root.string()).ok());
    for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(ExportTest, EveryExportEndsAtItsLengthAndAGraphTooLargeIsRefused) {
    target_set(dir / "Endless.mp4");
    // Sources made in the graph without an end, and no "-t" in the list: the runner's own length ends it.
    std::vector<std::string> endless = {
        "-filter_complex",
        "color=c=#203040:s=64x36:r=30/1,format=yuv420p[vout];anullsrc=r=48000:cl=stereo[aout]",
        "-map",
        "[vout]",
        "-map",
        "[aout]",
        "-c:v",
        "libx264",
        "-pix_fmt",
        "yuv420p",
        "-c:a",
        "aac"};
    auto r = run("export_endless", endless, 700'000);
    ASSERT_TRUE(r.result.ok()) << err_of(r.result);
    std::string probe = capture(
        "ffprobe -v error -select_streams v -count_frames -show_entries "
        "stream=nb_read_frames -of csv=p=0 '" +
        (dir / "Endless.mp4").string() + "'");
    EXPECT_EQ(probe, "21\n");
    // The page's own "-t" comes before the runner's, which wins.
    auto longer = endless;
    longer.insert(longer.end(), {"-t", "60.000000"});
    r = run("export_endless", longer, 500'000);
    ASSERT_TRUE(r.result.ok()) << err_of(r.result);
    probe =
        capture("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                (dir / "Endless.mp4").string() + "'");
    EXPECT_EQ(probe, "15\n");

    // No length, or a graph (or inputs) past what any timeline of the builder makes: nothing runs.
    EXPECT_EQ(err_of(run("export_zero", endless, 0).result), "The timeline is empty");
    EXPECT_EQ(err_of(run("export_zero", endless, -5).result), "The timeline is empty");
    std::string huge = "anullsrc=r=48000:cl=stereo[bed]";
    while (huge.size() <= kGraphLimit)
        huge += ";anullsrc=r=48000:cl=stereo,atrim=0:1.000000[x" + std::to_string(huge.size()) + "]";
    r = run("export_huge", {"-filter_complex", huge + ";[bed]anull[aout]", "-map", "[aout]", "-vn", "-c:a", "aac"},
            1'000'000);
    EXPECT_EQ(err_of(r.result), "That export is too complex.");
    std::vector<std::string> many;
    for (size_t i = 0; i <= kInputLimit; ++i) many.insert(many.end(), {"-i", clip()});
    EXPECT_EQ(err_of(run("export_many", many, 1'000'000).result), "That export is too complex.");
    EXPECT_TRUE(r.progress.empty());
    EXPECT_EQ(state.job_count(), 0u);
    EXPECT_TRUE(parts_under(dir).empty());
}

TEST_F(ExportTest, InputsThatAreNotRegularFilesAreRefusedAtOnce) {
    target_set(dir / "Film.mp4");
    // A known media file replaced by a pipe, and one by a folder: FFmpeg would wait on the pipe for ever.
    fs::path pipe = dir / "piped.mp4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::path folder = dir / "folder.mp4";
    fs::create_directories(folder);
    for (const fs::path& p : {pipe, folder}) {
        state.known_path_add(p);
        auto r = run("export_pipe", one_clip_args(p.string(), "1.000000"), 1'000'000);
        EXPECT_EQ(err_of(r.result), p.string() + " isn't a regular file, so it can't be exported");
    }
    EXPECT_EQ(state.job_count(), 0u);
}

// ---- exports in parts --------------------------------------------------------------------------------

namespace {

// Every frame of a video at 32×18 in RGB, one after the other.
std::string small_frames(const fs::path& file) {
    return capture("ffmpeg -v error -i '" + file.string() + "' -vf scale=32:18,format=rgb24 -f rawvideo pipe:1");
}

// The largest difference of one colour value between two runs of frames, and the first frame where it is
// above `tolerance` (-1 when none is).
std::pair<int, long> frames_differ(const std::string& a, const std::string& b, int tolerance) {
    int most = 0;
    long first = -1;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        int d = std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
        most = std::max(most, d);
        if (d > tolerance && first < 0) first = long(i / (32 * 18 * 3));
    }
    return {most, first};
}

// A file's sound, mono at 8 kHz, one byte a sample.
std::string small_sound(const fs::path& file) {
    return capture("ffmpeg -v error -i '" + file.string() + "' -vn -ac 1 -ar 8000 -f u8 pipe:1");
}

// The same sound within a few values, of the same length within 10 ms.
void expect_same_sound(const fs::path& want, const fs::path& got, const std::string& what) {
    std::string sa = small_sound(want), sb = small_sound(got);
    ASSERT_GT(sa.size(), 30000u) << what;
    EXPECT_LE(std::max(sa.size(), sb.size()) - std::min(sa.size(), sb.size()), 80u) << what;
    auto [loudest, where] = frames_differ(sa.substr(0, sb.size()), sb.substr(0, sa.size()), 3);
    EXPECT_LE(loudest, 3) << what << ": the sound differs near " << where;
}

}  // namespace

// The same samples: a file's sound decoded as it is (its rate, its channels) is the same, value for value.
void expect_same_samples(const fs::path& want, const fs::path& got, const std::string& what) {
    auto raw = [](const fs::path& f) { return capture("ffmpeg -v error -i '" + f.string() + "' -vn -f f32le pipe:1"); };
    std::string a = raw(want), b = raw(got);
    ASSERT_GT(a.size(), 100000u) << what;
    EXPECT_EQ(a.size(), b.size()) << what;
    auto differ = std::mismatch(a.begin(), a.begin() + std::ptrdiff_t(std::min(a.size(), b.size())), b.begin());
    EXPECT_TRUE(differ.first == a.begin() + std::ptrdiff_t(std::min(a.size(), b.size())))
        << what << ": the samples differ from value " << (differ.first - a.begin()) / 4 << " on";
}

struct ExportPartsTest : ExportTest {
    static void SetUpTestSuite() {
        ExportTest::SetUpTestSuite();
        auto av = [](const std::string& video, int hz, const fs::path& out) {
            ffmpeg("-f lavfi -i \"" + video + "\" -f lavfi -i sine=f=" + std::to_string(hz) +
                   ":r=48000:d=10 -c:v libx264 "
                   "-preset ultrafast -g 15 -pix_fmt yuv420p -c:a aac -shortest '" +
                   out.string() + "'");
        };
        av("color=c=red:s=320x180:r=30:d=5[a];color=c=lime:s=320x180:r=30:d=5[b];[a][b]concat=n=2:v=1:a=0", 440,
           media_ / "red green.mp4");
        av("color=c=blue:s=320x180:r=30:d=10", 880, media_ / "blue.mp4");
    }
    void SetUp() override {
        ExportTest::SetUp();
        state.known_path_add(media_ / "red green.mp4");
        state.known_path_add(media_ / "blue.mp4");
    }
    // The fixture's inputs: "@7" and "@9" the blue video, the others the red and green one.
    BuilderCase fixture_case(const std::string& name) {
        std::vector<std::string> inputs(10, (media_ / "red green.mp4").string());
        inputs[7] = inputs[9] = (media_ / "blue.mp4").string();
        for (auto& c : builder_fixture(inputs))
            if (c.name == name) return c;
        ADD_FAILURE() << "no case " << name;
        return {};
    }
    // The target, holding an earlier export that a failed or cancelled one must leave as it was.
    // ProRes parts go in the target's own container, which must then be one that holds ProRes.
    fs::path earlier_target(const char* ext = "mp4") {
        fs::path target = dir / (std::string("Film.") + ext);
        spit(target, "earlier export");
        target_set(target);
        return target;
    }
    static int64_t length_of(const BuilderCase& c) {
        int64_t sum = 0;
        for (auto& p : c.parts) sum += p.duration_us;
        return sum;
    }
};

namespace {

// A list of the builder's with ProRes 4444 (alpha, a format no frame pipe carries) in place of its H.264:
// the codec's options and the format change, a part's thread share stays.
std::vector<std::string> prores_4444(std::vector<std::string> args) {
    auto from = std::find(args.begin(), args.end(), std::string("-c:v"));
    if (from == args.end()) return args;
    auto to = std::find(from, args.end(), std::string("-pix_fmt"));
    std::vector<std::string> codec = {"-c:v", "prores_ks", "-profile:v", "4", "-vendor", "apl0"};
    auto threads = std::find(from, to, std::string("-threads"));
    if (threads != to) codec.insert(codec.end(), {"-threads", *(threads + 1)});
    to = args.insert(args.erase(from, to), codec.begin(), codec.end()) + static_cast<std::ptrdiff_t>(codec.size());
    *(to + 1) = "yuva444p10le";
    return args;
}

// How an export in parts is encoded: the builder's H.264 through one encoder fed by the parts, or ProRes
// 4444 by each part's own encoder, the parts joined by a copy.
struct Encoding {
    const char* name;
    const char* ext;
    bool one_encoder;
    std::vector<std::string> (*lists)(std::vector<std::string>);
};
const Encoding kEncodings[] = {
    {"one encoder", "mp4", true, [](std::vector<std::string> a) { return a; }},
    {"encoders of their own", "mov", false, prores_4444},
};

BuilderCase encoded(BuilderCase c, const Encoding& e) {
    c.args = e.lists(std::move(c.args));
    for (auto& p : c.parts) p.args = e.lists(std::move(p.args));
    return c;
}

// Each frame's key flag, in order.
std::string key_frames(const fs::path& file) {
    return capture("ffprobe -v error -select_streams v -show_entries frame=key_frame -of csv=p=0 '" + file.string() +
                   "'");
}

}  // namespace

TEST_F(ExportPartsTest, PartsJoinedShowTheSameFramesAndSoundAsOneRun) {
    for (const auto& e : kEncodings) {
        SCOPED_TRACE(e.name);
        auto one = encoded(fixture_case("builder: many cuts with effects"), e);
        auto parted = encoded(fixture_case("builder: many cuts with effects, in parts"), e);
        ASSERT_EQ(parted.parts.size(), 6u);
        const int64_t L = length_of(parted);
        EXPECT_EQ(L, 4'500'000);

        fs::path whole = dir / (std::string("Whole.") + e.ext);
        target_set(whole);
        at_once = 0;
        auto r1 = run("export_whole", one.args, L);
        ASSERT_TRUE(r1.result.ok()) << err_of(r1.result);

        // Three parts side by side.
        fs::path joined = dir / (std::string("Joined.") + e.ext);
        target_set(joined);
        at_once = 3;
        FfmpegWatch watch;
        const auto began = std::chrono::steady_clock::now();
        auto r2 = run("export_joined", parted.args, L, {}, parted.parts, parted.windows);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(watch.stop(), 2u) << "the parts ran one after another";
        EXPECT_EQ(watch.one_encoder, e.one_encoder);
        EXPECT_TRUE(watch.windows) << "the sound's eighteen inputs go in windows";
        // Through one encoder, that encoder takes the windows' sound and writes the export: no encoder of the
        // sound alone, no join.
        EXPECT_EQ(watch.sound_encoder, !e.one_encoder);
        EXPECT_EQ(watch.joined, !e.one_encoder);
        ASSERT_TRUE(r2.result.ok()) << err_of(r2.result);
        EXPECT_EQ(*r2.result, joined);
        // Progress never falls and ends at exactly 1; it passes the middle where the encoder reported on the
        // way (every half second: a quiet machine encodes these few small frames within two or three reports).
        ASSERT_FALSE(r2.progress.empty());
        for (size_t i = 1; i < r2.progress.size(); ++i) EXPECT_GE(r2.progress[i], r2.progress[i - 1]);
        if (took >= std::chrono::seconds(3)) {
            EXPECT_GE(r2.progress.size(), 3u);
            EXPECT_TRUE(std::any_of(r2.progress.begin(), r2.progress.end(), [](double f) { return f > 0.5 && f < 1; }));
        }
        EXPECT_EQ(r2.progress.back(), 1.0);
        EXPECT_EQ(state.job_count(), 0u);
        EXPECT_TRUE(generated_empty()) << "the runner's files are removed";
        EXPECT_TRUE(parts_under(dir).empty());

        // The same streams, picture first, of the same length: the same frames one by one, and the same sound.
        auto streams = [](const fs::path& f) {
            return capture(
                "ffprobe -v error -show_entries stream=index,codec_name,width,height,pix_fmt,nb_frames,"
                "r_frame_rate -of compact '" +
                f.string() + "'");
        };
        EXPECT_EQ(streams(joined).substr(0, streams(joined).find("codec_name=aac")),
                  streams(whole).substr(0, streams(whole).find("codec_name=aac")));
        EXPECT_NE(streams(joined).find("stream|index=1|codec_name=aac"), std::string::npos) << streams(joined);
        std::string a = small_frames(whole), b = small_frames(joined);
        ASSERT_EQ(a.size(), size_t(135) * 32 * 18 * 3);
        ASSERT_EQ(b.size(), a.size());
        auto [most, first] = frames_differ(a, b, 12);
        EXPECT_EQ(first, -1) << "frames differ from frame " << first << " on by up to " << most;
        expect_same_sound(whole, joined, e.name);
        expect_same_samples(whole, joined, e.name);
        // One encoder over the whole length puts its key frames where one run does, none at the parts' edges.
        if (e.one_encoder) {
            EXPECT_EQ(key_frames(joined), key_frames(whole));
        }
    }
}

TEST_F(ExportPartsTest, PartsOfAnotherSizeAreRefusedByTheOneEncoder) {
    // The second part composes a smaller frame: its stream does not continue the first one's.
    auto parted = fixture_case("builder: many cuts with effects, in parts");
    for (auto& a : parted.parts[1].args) {
        for (size_t at; (at = a.find("320x180")) != std::string::npos;) a.replace(at, 7, "160x90");
        for (size_t at; (at = a.find("320:180")) != std::string::npos;) a.replace(at, 7, "160:90");
    }
    fs::path target = earlier_target();
    auto r = run("export_ps", parted.args, length_of(parted), {}, parted.parts, parted.windows);
    EXPECT_EQ(err_of(r.result), "The parts of the picture differ in size or format");
    EXPECT_EQ(no_ffmpeg_children(), "");
    EXPECT_EQ(state.job_count(), 0u);
    EXPECT_TRUE(generated_empty());
    EXPECT_TRUE(parts_under(dir).empty());
    EXPECT_EQ(slurp(target), "earlier export");
}

// The sound of an export in parts: in one list (few sounding clips) or mixed in windows (more than a window
// holds, with or without a tone the encoder mixes over them). One test each, so that they run side by side.
struct PartsSound {
    const char* name;  // the test's
    const char* how;
    const char* sequence;
    bool windows;
};
struct ExportPartsSoundTest : ExportPartsTest, ::testing::WithParamInterface<PartsSound> {};

TEST_P(ExportPartsSoundTest, EveryContainerTakesTheSoundOfOneRun) {
    // Each container with its kinds of audio codec: the sound the one encoder takes beside the parts' frames
    // is the sound of one run, sample for sample, with its encoder's delay and its last samples.
    struct Case {
        const char* ext;
        std::vector<std::string> codec;
        const char* name;
    } cases[] = {
        {"mp4", {"-c:a", "aac", "-b:a", "192k"}, "aac"},
        {"mp4", {"-c:a", "libmp3lame", "-b:a", "192k"}, "mp3"},
        {"mov", {"-c:a", "aac", "-b:a", "192k"}, "aac"},
        {"mov", {"-c:a", "pcm_s16le"}, "pcm_s16le"},
        {"mov", {"-c:a", "pcm_s24le"}, "pcm_s24le"},
        {"mkv", {"-c:a", "aac", "-b:a", "192k"}, "aac"},
        {"mkv", {"-c:a", "libmp3lame", "-b:a", "192k"}, "mp3"},
        {"mkv", {"-c:a", "flac", "-sample_fmt", "s32", "-compression_level", "8"}, "flac"},
    };
    const PartsSound& sound = GetParam();
    // The builder's list with this codec, and the container's flags only where it has them.
    auto with = [](std::vector<std::string> args, const Case& c) {
        auto from = std::find(args.begin(), args.end(), std::string("-c:a"));
        auto to = std::find(from, args.end(), std::string("-ar"));
        args.insert(args.erase(from, to), c.codec.begin(), c.codec.end());
        if (std::string(c.ext) == "mkv") {
            auto flags = std::find(args.begin(), args.end(), std::string("-movflags"));
            if (flags != args.end()) args.erase(flags, flags + 2);
        }
        return args;
    };
    at_once = 2;  // the sound takes the first place, a part runs beside it
    for (const auto& c : cases) {
        auto one = fixture_case(sound.sequence);
        auto parted = fixture_case(std::string(sound.sequence) + ", in parts");
        const int64_t L = length_of(parted);
        ASSERT_EQ(!parted.windows.empty(), sound.windows);
        const std::string what = std::string(c.name) + " in " + c.ext + ", the sound in " + sound.how;
        const std::string name = std::string(c.name) + "-" + sound.how + "." + c.ext;
        fs::path whole = dir / ("Whole-" + name);
        target_set(whole);
        auto r1 = run("export_cw", with(one.args, c), L);
        ASSERT_TRUE(r1.result.ok()) << what << ": " << err_of(r1.result);
        fs::path joined = dir / ("Joined-" + name);
        target_set(joined);
        FfmpegWatch watch;
        auto r2 = run("export_cj", with(parted.args, c), L, {}, parted.parts, parted.windows);
        EXPECT_GE(watch.stop(), 2u) << what << ": the encoder ran with nothing beside it";
        EXPECT_EQ(watch.windows, sound.windows) << what;
        EXPECT_FALSE(watch.joined) << what << ": the one encoder writes the export itself";
        ASSERT_TRUE(r2.result.ok()) << what << ": " << err_of(r2.result);
        std::string streams =
            capture("ffprobe -v error -show_entries stream=index,codec_name -of compact '" + joined.string() + "'");
        EXPECT_EQ(streams, "stream|index=0|codec_name=h264\nstream|index=1|codec_name=" + std::string(c.name) + "\n")
            << what;
        expect_same_sound(whole, joined, what);
        expect_same_samples(whole, joined, what);
        EXPECT_TRUE(generated_empty()) << what << ": the parts, their list and the sound are removed";
    }
}
INSTANTIATE_TEST_SUITE_P(Sounds, ExportPartsSoundTest,
                         ::testing::Values(PartsSound{"OneList", "one run", "builder: many cuts, two muted", false},
                                           PartsSound{"Windows", "windows", "builder: many cuts with effects", true},
                                           PartsSound{"WindowsAndATone", "windows and a tone",
                                                      "builder: many cuts under a tone", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportPartsTest, EveryPartIsCheckedFirstAndACancelledPartLeavesNothing) {
    auto parted = fixture_case("builder: many cuts with effects, in parts");
    const int64_t L = length_of(parted);
    fs::path target = earlier_target();
    // A part that names a file of no project, or an option of its own: nothing runs, nothing is written.
    auto foreign = parted.parts;
    foreign[1].args.insert(foreign[1].args.begin(), {"-i", "/etc/passwd"});
    EXPECT_EQ(err_of(run("export_p", parted.args, L, {}, foreign).result), "/etc/passwd isn't part of this project");
    auto output = parted.parts;
    output[0].args.push_back("/tmp/elsewhere.mkv");
    EXPECT_EQ(err_of(run("export_p", parted.args, L, {}, output).result),
              "That export option isn't allowed: /tmp/elsewhere.mkv");
    // Parts (or windows) whose lengths pass the export's, or fall short of it; more inputs over all the
    // lists than any timeline makes: refused before anything runs.
    auto longer = parted.parts;
    longer[0].duration_us += 1'000;
    EXPECT_EQ(err_of(run("export_p", parted.args, L, {}, longer, parted.windows).result),
              "The parts of the export pass its length.");
    auto shorter = parted.parts;
    shorter.back().duration_us -= 1;
    EXPECT_EQ(err_of(run("export_p", parted.args, L, {}, shorter, parted.windows).result),
              "The parts of the export don't cover its length.");
    if (!parted.windows.empty()) {
        auto windows = parted.windows;
        windows.back().duration_us += 1;
        EXPECT_EQ(err_of(run("export_p", parted.args, L, {}, parted.parts, windows).result),
                  "The parts of the export pass its length.");
    }
    std::vector<std::string> eight;
    for (int i = 0; i < 8; ++i) eight.insert(eight.end(), {"-i", (media_ / "blue.mp4").string()});
    std::vector<ExportPart> many(kRequestInputLimit / 8 + 1, ExportPart{eight, 1});
    many.back().duration_us = L - int64_t(many.size() - 1);
    EXPECT_EQ(err_of(run("export_p", parted.args, L, {}, many).result), "That export is too complex.");
    EXPECT_FALSE(fs::exists(root / "generated") && !generated_empty());
    EXPECT_EQ(state.job_count(), 0u);

    // Cancelled half-way, or the project closed half-way, one part at a time or all side by side, through
    // one encoder or each part's own: every FFmpeg ends, what the runner wrote so far goes, the earlier file
    // stays.
    for (const auto& e : kEncodings)
        for (bool close : {false, true})
            for (size_t n : {1, 3}) {
                const std::string what =
                    std::string(e.name) + (close ? ", project closed, " : ", cancelled, ") + std::to_string(n);
                target = earlier_target(e.ext);
                auto c = encoded(parted, e);
                at_once = n;
                bool stopped = false;
                FfmpegWatch watch;
                auto r = run(
                    "export_pc", c.args, L,
                    [&](double f) {
                        if (f > 0.3 && !stopped) {
                            stopped = true;
                            if (close)
                                project::project_close(state);
                            else
                                state.job_cancel("export_pc");
                        }
                    },
                    c.parts, c.windows);
                watch.stop();
                EXPECT_EQ(err_of(r.result), "Cancelled") << what;
                EXPECT_TRUE(stopped) << what;
                EXPECT_EQ(watch.one_encoder, e.one_encoder) << what;
                EXPECT_EQ(no_ffmpeg_children(), "") << what;
                EXPECT_EQ(state.job_count(), 0u);
                EXPECT_TRUE(generated_empty()) << what;
                EXPECT_TRUE(parts_under(dir).empty());
                EXPECT_EQ(slurp(target), "earlier export");
                if (close) {
                    auto reopened = project::project_open(scope, state, root.string());
                    ASSERT_TRUE(reopened.ok()) << err_of(reopened);
                    state.known_path_add(media_ / "red green.mp4");
                    state.known_path_add(media_ / "blue.mp4");
                    target_set(target);
                }
            }
}

TEST_F(ExportPartsTest, AFailingPartSoundOrEncoderAnswersAndStopsTheOthers) {
    auto parted = fixture_case("builder: many cuts with effects, in parts");
    const int64_t L = length_of(parted);
    fs::path target = earlier_target();
    // The first input of the second part, of the sound's one run or of its second window, is a file of the
    // project that is no video: FFmpeg refuses it at once, while the other runs go on. Its message answers,
    // not the others' stop. The sound's encoder failing as it opens, while a window feeds it, answers too.
    fs::create_directories(root / "generated");
    const fs::path broken = root / "generated" / "broken.mp4";
    spit(broken, "not a video");
    auto break_first_input = [&](std::vector<std::string>& args) {
        auto in = std::find(args.begin(), args.end(), std::string("-i"));
        ASSERT_NE(in, args.end());
        *(in + 1) = broken.string();
    };
    auto part = parted;
    break_first_input(part.parts[1].args);
    auto sound = fixture_case("builder: many cuts, two muted, in parts");
    ASSERT_TRUE(sound.windows.empty());
    break_first_input(sound.args);
    auto window = parted;
    ASSERT_GE(window.windows.size(), 2u);
    break_first_input(window.windows[1].args);
    auto sound_encoder = parted;
    *(std::find(sound_encoder.args.begin(), sound_encoder.args.end(), std::string("-ar")) + 1) = "7";
    // An H.264 profile libx264 does not know: its encoder fails as it opens, after the first frame.
    auto encoder = parted;
    for (auto& p : encoder.parts) *(std::find(p.args.begin(), p.args.end(), std::string("-profile:v")) + 1) = "5";
    struct Case {
        const char* what;
        const BuilderCase& c;
        const char* says;
    } cases[] = {
        {"a part", part, "Invalid data found when processing input"},
        {"the sound", sound, "Invalid data found when processing input"},
        {"a window of the sound", window, "Invalid data found when processing input"},
        {"the sound's encoder", sound_encoder, "sample rate 7 is not supported"},
        {"the encoder", encoder, "Error setting profile 5"},
    };
    for (const auto& e : kEncodings)
        for (const auto& c : cases) {
            if (!e.one_encoder && std::string(c.what) == "the encoder") continue;  // ProRes takes profile 5
            for (size_t n : {1, 3}) {
                const std::string what = std::string(e.name) + ", " + c.what + ", " + std::to_string(n);
                target = earlier_target(e.ext);
                auto failing = encoded(c.c, e);
                at_once = n;
                auto r = run("export_pf", failing.args, L, {}, failing.parts, failing.windows);
                EXPECT_NE(err_of(r.result).find(c.says), std::string::npos) << what << ": " << err_of(r.result);
                EXPECT_EQ(no_ffmpeg_children(), "") << what;
                EXPECT_EQ(state.job_count(), 0u);
                std::vector<fs::path> left;
                for (auto& f : fs::directory_iterator(root / "generated")) left.push_back(f.path());
                EXPECT_EQ(left, std::vector<fs::path>{broken}) << what << ": the runner's files are removed";
                EXPECT_TRUE(parts_under(dir).empty());
                EXPECT_EQ(slurp(target), "earlier export");
            }
        }
}

TEST_F(ExportPartsTest, CancelledDuringTheSoundsWindowsLeavesNothing) {
    // Cancelled as soon as a window of the sound runs, one run at a time or side by side, through one
    // encoder or each part's own: every FFmpeg ends (the window's, the sound's encoder, the parts'), what the
    // runner wrote goes, the earlier file stays.
    auto parted = fixture_case("builder: many cuts with effects, in parts");
    ASSERT_FALSE(parted.windows.empty());
    const int64_t L = length_of(parted);
    fs::path target = earlier_target();
    for (const auto& e : kEncodings)
        for (size_t n : {1, 3}) {
            const std::string what = std::string(e.name) + ", " + std::to_string(n);
            auto c = encoded(parted, e);
            at_once = n;
            std::atomic<bool> done{false}, cancelled{false};
            std::thread canceller([&] {
                while (!done && !ffmpeg_children().window) std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (done) return;
                state.job_cancel("export_wc");
                cancelled = true;
            });
            auto r = run("export_wc", c.args, L, {}, c.parts, c.windows);
            done = true;
            canceller.join();
            EXPECT_TRUE(cancelled) << what << ": no window was seen";
            EXPECT_EQ(err_of(r.result), "Cancelled") << what;
            EXPECT_EQ(no_ffmpeg_children(), "") << what;
            EXPECT_EQ(state.job_count(), 0u);
            EXPECT_TRUE(generated_empty()) << what;
            EXPECT_TRUE(parts_under(dir).empty());
            EXPECT_EQ(slurp(target), "earlier export");
        }
    // Windows come only with the picture in parts.
    EXPECT_EQ(err_of(run("export_wc", parted.args, L, {}, {}, parted.windows).result),
              "The sound comes in windows only with the picture in parts");
}
