// transcribe_asset against the stand-in engine (tests/support/fake_whisper.cpp, placed by hand as
// "whisper-cli" in a private XDG data folder) and a real SQLite project.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "asr/transcribe.hpp"
#include "index/schema.hpp"
#include "index/transcript.hpp"
#include "support/command_host.hpp"
#include "support/index_project.hpp"
#include "support/progress_page.hpp"
#include "support/speech_home.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace zuv;
using namespace zuv::asr;
using zuv::testing::ProgressPage;
using zuv::testing::read_bytes;
using zuv::testing::SpeechHome;
using zuv::testing::write_bytes;

namespace {

// A project with its speech folder, in WAL mode as the application opens it.
state::OpenProject project_make(const fs::path& root) {
    // Also makes the project's root, since missing parents are created along the way.
    fs::create_directories(root / "speech");
    bool made = false;
    state::OpenProject p = zuv::testing::index_project_make(root, true, made);
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(made);
    return p;
}

// A project with a prepared speech track for "a_x", the stand-in engine and the small model in place.
struct Bench {
    // Declared first because root is built from its base folder, and members are initialised in
    // the order of their declaration. The channel depends on the page above it in the same way.
    SpeechHome home;
    fs::path root = home.base() / "Project One";
    state::AppState state;
    std::shared_ptr<ProgressPage> page = std::make_shared<ProgressPage>();
    command::Channel channel{page, 7};
    fs::path program;

    // The default run has three segments but gives two words: the "." joins "Hello", which then
    // ends at 520 ms, and "world" starts the second sentence at 900 ms. Tests that expect
    // "words":2 and "sentences":2 rest on this text.
    explicit Bench(const std::string& scenario =
                       "record\nprogress 40%\nsegment 0 500 0.9  Hello\nsegment 500 520 0.9 .\n"
                       "segment 900 1400 0.8  world\nprogress 100%\nwrite\n") {
        state.with_project_slot([&](std::optional<state::OpenProject>& slot) { slot.emplace(project_make(root)); });
        write_bytes(root / "speech" / "a_x.wav", "RIFF....WAVEfmt ");
        program = home.engine_place("cpu", scenario);
        home.model_place("ggml-small.bin", 128);
    }
    // Replaces the script beside the program, so the next run follows it. The engine is started
    // with that folder as its working folder.
    void scenario(const std::string& text) { write_bytes(program.parent_path() / "scenario.txt", text); }
    SQLite::Database& db() { return zuv::testing::index_project_db(state); }

    // Runs the command body; answers the result JSON or "err: " and the failure text.
    std::string run(TranscribeRequest req = {"a_x", "auto", "small", false}, unsigned processors = 6,
                    std::function<asio::awaitable<void>(asio::io_context&)> beside = {}) {
        // Each run has a context of its own and one thread drives it, so the flags and the text
        // below need no lock.
        asio::io_context io;
        std::string out;
        bool done = false;
        TranscribeEnv env;
        // The processor count is handed in, so the expected thread argument does not depend on the
        // machine running the test.
        env.processors = [processors] { return processors; };
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                Result<TranscribeResult> r = co_await transcribe_asset(state, req, channel, env);
                out = r.ok() ? to_json(*r).dump() : "err: " + r.error().display();
                done = true;
            },
            asio::detached);
        // Shares the context with the command, so the two take turns wherever one of them waits.
        // That lets a test cancel the job or switch the project in the middle of a run.
        if (beside) asio::co_spawn(io, beside(io), asio::detached);
        // Returns as soon as both coroutines are finished, or after 30 seconds. A command that
        // hangs thus fails its comparison with "did not finish" and does not block the whole
        // program.
        io.run_for(std::chrono::seconds(30));
        if (!done) return "did not finish";
        return out;
    }

    // What the stand-in recorded: the working folder, then its arguments.
    std::vector<std::string> call() {
        // Tests pick arguments out by position: 0 is the working folder, 2 the model, 6 the
        // language and 8 the thread count, out of 16 entries in all.
        std::vector<std::string> lines;
        std::string text = read_bytes(program.parent_path() / "call.txt");
        size_t at = 0;
        while (at < text.size()) {
            // A last line without a line end gives npos: substr then takes the rest and the
            // position jumps to the end. A final line end adds no empty entry.
            size_t nl = text.find('\n', at);
            lines.push_back(text.substr(at, nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return lines;
    }
};

// Waits on a timer of the running context, so the command goes on working meanwhile; a blocking
// sleep would stop both.
asio::awaitable<void> sleep_ms(int ms) {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

TEST(Transcribe, RunsTheEngineAndStoresTheTranscript) {
    Bench b;
    EXPECT_EQ(b.run(), R"({"language":"en","words":2,"sentences":2})");
    // The script reports 40 % and 100 %; the third value is the command's own.
    EXPECT_EQ(b.page->values<double>("progress"), (std::vector<double>{0.4, 1.0, 1.0}));

    const fs::path model = b.home.models() / "ggml-small.bin";
    // The whole command line is compared, order included. The path after -of has no ending, and
    // the result is still found as a_x.json below.
    EXPECT_EQ(b.call(),
              (std::vector<std::string>{"cwd=" + b.program.parent_path().string(), "-m", model.string(), "-f",
                                        (b.root / "speech" / "a_x.wav").string(), "-l", "auto", "-t", "6", "-ml", "1",
                                        "-sow", "-ojf", "-of", (b.root / "asr" / "a_x").string(), "-pp"}));
    auto t = index::transcript_load(b.db(), "a_x");
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t->has_value());
    EXPECT_EQ((*t)->language, "en");
    ASSERT_EQ((*t)->sentences.size(), 2u);
    // A sentence is trimmed at its start, while a single word keeps the space the engine put
    // before it, as " world" shows below.
    EXPECT_EQ((*t)->sentences[0].text, "Hello.");
    // Offsets arrive in milliseconds and are stored in microseconds: 520 becomes 520000.
    EXPECT_EQ((*t)->sentences[0].end_us, 520000);
    EXPECT_EQ((*t)->words[1].text, " world");
    // Read straight from the table, to check the labels that were stored with the transcript.
    SQLite::Statement row(b.db(), "SELECT engine, model FROM transcripts WHERE asset_id = 'a_x'");
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getString(), "whisper.cpp");
    EXPECT_EQ(row.getColumn(1).getString(), "small");
    EXPECT_TRUE(fs::exists(b.root / "asr" / "a_x.json"));  // the engine's output stays
    EXPECT_EQ(b.state.job_count(), 0u);
}

TEST(Transcribe, ThreadCountFollowsTheProcessors) {
    Bench b;
    // The count is held between 2 and 8, and 0, an unknown number of processors, gives 4. So 1 is
    // raised to 2, 6 stays and 16 is cut to 8.
    for (auto [processors, want] :
         std::vector<std::pair<unsigned, std::string>>{{0, "4"}, {1, "2"}, {6, "6"}, {16, "8"}}) {
        // Success is a JSON object and failure starts with "err: ", so a "{" at position 0 is
        // enough to tell them apart.
        ASSERT_EQ(b.run({"a_x", "hi", "small", false}, processors).rfind("{", 0), 0u) << processors;
        auto args = b.call();
        ASSERT_EQ(args.size(), 16u);
        EXPECT_EQ(args[6], "hi");
        EXPECT_EQ(args[8], want) << processors;
    }
    // The same rule applied to the real count of this machine.
    EXPECT_EQ(engine_threads(processor_count()), std::clamp(processor_count(), 2u, 8u));
}

TEST(Transcribe, ChecksInOrderBeforeAnythingIsHeld) {
    Bench b;
    // Several requests are wrong in more than one way, and the message shows which check comes
    // first. "A_1" with language "xx" and model "tiny" fails on the id, "EN" with "tiny" on the
    // language, and "a_missing" with "tiny" on the audio.
    struct Case {
        TranscribeRequest req;
        std::string want;
    } cases[] = {
        {{"A_1", "xx", "tiny", false}, "Invalid media id"},
        {{"a-1", "en", "small", false}, "Invalid media id"},
        {{"", "en", "small", false}, "Invalid media id"},
        {{"a_é", "en", "small", false}, "Invalid media id"},
        {{"a_x", "EN", "tiny", false}, "Unknown language"},
        {{"a_x", " en", "small", false}, "Unknown language"},
        {{"a_missing", "en", "tiny", false}, "This file's audio isn't ready yet. Wait for it to finish preparing."},
        {{"a_x", "en", "tiny", false}, "Unknown download: model-tiny"},
        {{"a_x", "en", "model-small", false}, "Unknown download: model-model-small"},
        {{"a_x", "en", "", false}, "Unknown download: model-"},
    };
    // One bench serves all the cases, because a refused request must leave nothing behind; the
    // counts at the end of the test confirm it.
    for (const auto& c : cases) {
        EXPECT_EQ(b.run(c.req), "err: " + c.want) << c.req.asset_id << " " << c.req.language << " " << c.req.model;
    }
    // A track of no bytes, or a folder with the track's name, must count as not ready, so a check
    // that the path exists would not do.
    write_bytes(b.root / "speech" / "a_empty.wav", "");
    fs::create_directories(b.root / "speech" / "a_dir.wav");
    EXPECT_EQ(b.run({"a_empty", "en", "small", false}),
              "err: This file's audio isn't ready yet. Wait for it to finish preparing.");
    EXPECT_EQ(b.run({"a_dir", "en", "small", false}),
              "err: This file's audio isn't ready yet. Wait for it to finish preparing.");

    fs::remove(b.home.models() / "ggml-small.bin");
    EXPECT_EQ(
        b.run(),
        "err: No speech model found. Click Transcribe to download one, or get it in Preferences → AI. (Zuv looked in " +
            b.home.models().string() + ": it's empty.)");
    // With some model in place again the model check passes, and the missing engine becomes the
    // first thing to report, whether or not the graphics processor is asked for.
    b.home.model_place("ggml-large-v3-turbo-q5_0.bin", 10);
    fs::remove_all(b.home.engines());
    EXPECT_EQ(b.run(), "err: Download the speech engine first (Preferences → AI).");
    EXPECT_EQ(b.run({"a_x", "en", "small", true}), "err: Download the speech engine first (Preferences → AI).");
    fs::remove_all(b.home.models());  // neither: the model is named first
    EXPECT_EQ(
        b.run(),
        "err: No speech model found. Click Transcribe to download one, or get it in Preferences → AI. (Zuv looked in " +
            b.home.models().string() + ": that folder doesn't exist yet.)");

    // Models and engines are still missing here, yet the closed project is what gets reported, so
    // that check comes before theirs.
    b.state.with_project_slot([](std::optional<state::OpenProject>& slot) { slot.reset(); });
    EXPECT_EQ(b.run(), "err: No project is open");
    EXPECT_EQ(b.state.job_count(), 0u);
    // None of the refused calls kept one of the two permits; a lost one would slow or block every
    // later job.
    EXPECT_EQ(b.state.job_slots.free_permits(), 2u);
}

TEST(Transcribe, OtherModelAndHandPlacedModelAreUsed) {
    Bench b;
    fs::remove(b.home.models() / "ggml-small.bin");
    b.home.model_place("ggml-large-v3-turbo-q5_0.bin", 10);
    // The small model is asked for but only the large one is there. It is used, and the row below
    // names the model that ran, not the one requested.
    ASSERT_EQ(b.run({"a_x", "en", "small", false}).rfind("{", 0), 0u);
    SQLite::Statement row(b.db(), "SELECT model FROM transcripts WHERE asset_id = 'a_x'");
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getString(), "large-v3-turbo");

    fs::remove(b.home.models() / "ggml-large-v3-turbo-q5_0.bin");
    // A file that is none of the known downloads is taken when nothing else is there. Having no
    // short name, it is stored under its full path.
    const fs::path own = b.home.model_place("ggml-base.en.bin", 20);
    ASSERT_EQ(b.run().rfind("{", 0), 0u);
    EXPECT_EQ(b.call()[2], own.string());
    SQLite::Statement again(b.db(), "SELECT model FROM transcripts WHERE asset_id = 'a_x'");
    ASSERT_TRUE(again.executeStep());
    EXPECT_EQ(again.getColumn(0).getString(), own.string());
}

TEST(Transcribe, GpuEngineRunsWhenAskedAndIsLabelled) {
    Bench b;
    // The processor engine from the bench stays in place beside this one, so only the stored label
    // can tell which of them ran. This program also sits one folder deeper, in "bin".
    b.home.engine_place("gpu", "write\n", "bin/whisper-cli");
    ASSERT_EQ(b.run({"a_x", "en", "small", true}).rfind("{", 0), 0u);
    SQLite::Statement row(b.db(), "SELECT engine, language FROM transcripts WHERE asset_id = 'a_x'");
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getString(), "whisper.cpp (GPU)");
    EXPECT_EQ(row.getColumn(1).getString(), "en");
}

TEST(Transcribe, FailuresTellTheEnginesLastWords) {
    Bench b;
    // Repeats a key, which many JSON readers accept without a word. Counted from 1, the second key
    // starts at column 23, the place the expected message names.
    write_bytes(b.program.parent_path() / "odd.json", "{\"transcription\": [], \"transcription\": []}");
    // The message is checked from both ends and the text between them is left open. It carries the
    // last three lines that are not blank: after 50 lines, those are 48, 49 and 50. In the case of
    // the lone byte c3, a last line without a line end counts too. The case "exit 0" shows that a
    // good exit code is not enough when no result was written.
    struct Case {
        std::string scenario;
        std::string prefix;
        std::string suffix;
    } cases[] = {
        {"lines 50 line\nexit 3\n", "err: Transcription failed: line 48\nline 49\nline 50", ""},
        // Blank lines do not count; lines are trimmed.
        {"stderr first\nstderr   \nstderr last  \nexit 1\n", "err: Transcription failed: main: processing",
         "\nfirst\nlast"},
        // Bytes that are not UTF-8 are replaced, never a stop; a death by a signal is a failure.
        {"lines 40 noise\nstderr-hex ff6f6f70730a\nstderr bye\nsignal 9\n",
         "err: Transcription failed: noise 40\n\xEF\xBF\xBDoops\nbye", ""},
        {"stderr-hex c3\nsignal 15\n", "err: Transcription failed: ", "\n\xEF\xBF\xBD"},
        {"write-raw odd.json\n", "err: bad JSON: duplicate field `transcription` at line 1 column 23", ""},
        {"exit 0\n", "err: file error: No such file or directory", ""},
    };
    for (const auto& c : cases) {
        b.scenario(c.scenario);
        const std::string got = b.run();
        EXPECT_EQ(got.substr(0, c.prefix.size()), c.prefix) << c.scenario << " gave " << got;
        if (!c.suffix.empty()) {
            // Without this check a shorter message would make the subtraction below wrap around
            // and substr throw.
            ASSERT_GE(got.size(), c.suffix.size());
            EXPECT_EQ(got.substr(got.size() - c.suffix.size()), c.suffix) << c.scenario << " gave " << got;
        }
        EXPECT_EQ(b.state.job_count(), 0u);
    }
    // An engine that says nothing at all.
    fs::path silent = b.program.parent_path() / "silent";
    write_bytes(silent, "#!/bin/sh\nexit 5\n");
    fs::permissions(silent, fs::perms::owner_all);
    fs::rename(silent, b.program);
    // With no line to quote, a fixed text takes its place, so the message never ends at the colon.
    EXPECT_EQ(b.run(), "err: Transcription failed: the tool failed without an error message");
}

TEST(Transcribe, StaleOutputIsNeverTakenForThisRun) {
    // The engine ends well but writes nothing, so a transcript could only come from the file left
    // by an earlier run.
    Bench b("exit 0\n");
    const std::string stale =
        R"({"result": {"language": "en"}, "transcription": [{"offsets": {"from": 0, "to": 1}, "text": " old"}]})";
    // Valid output that would be stored without complaint if the run did not remove it before
    // starting the engine.
    write_bytes(b.root / "asr" / "a_x.json", stale);
    EXPECT_EQ(b.run(), "err: file error: No such file or directory");
    EXPECT_FALSE(fs::exists(b.root / "asr" / "a_x.json"));
    auto t = index::transcript_load(b.db(), "a_x");
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE(t->has_value());

    // Something in the way that cannot be removed is refused before the engine starts.
    fs::create_directories(b.root / "asr" / "a_x.json" / "inside");
    // The script records its call, and the earlier one did not, so a missing call.txt below proves
    // the engine was never started.
    b.scenario("record\nwrite\n");
    EXPECT_EQ(b.run().rfind("err: file error: ", 0), 0u);
    EXPECT_FALSE(fs::exists(b.program.parent_path() / "call.txt"));
    EXPECT_EQ(b.state.job_count(), 0u);
}

TEST(Transcribe, AsrFolderThatCannotBeMade) {
    Bench b("record\nwrite\n");
    // A plain file already has the folder's name, so the folder cannot be created. The run must
    // stop there, with the engine not started and the job given back.
    write_bytes(b.root / "asr", "a file in the way");
    EXPECT_EQ(b.run().rfind("err: file error: ", 0), 0u);
    EXPECT_FALSE(fs::exists(b.program.parent_path() / "call.txt"));
    EXPECT_EQ(b.state.job_count(), 0u);
}

TEST(Transcribe, CancellingKillsTheEngineAndFreesTheJob) {
    Bench b("record\nprogress 10%\nhang\n");
    // Runs when the first progress arrives, so the engine is certainly at work when the cancel
    // comes. The script then hangs for good, and the run can end only if the engine is killed.
    b.page->on_message = [&](const json&) {
        EXPECT_EQ(b.state.job_count(), 1u);
        // A job is named by the command and the media id; this name must match exactly for the
        // cancel to reach it.
        b.state.job_cancel("transcribe:a_x");
    };
    EXPECT_EQ(b.run(), "err: Cancelled");
    EXPECT_EQ(b.state.job_count(), 0u);
    // No closing 1.0 follows, so the page never sees a cancelled run as complete.
    EXPECT_EQ(b.page->values<double>("progress"), (std::vector<double>{0.1}));
    // The engine was killed and reaped: its process id names nothing any more.
    const pid_t engine = static_cast<pid_t>(std::stol(read_bytes(b.program.parent_path() / "pid.txt")));
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still be
    // found, so this failure shows the engine was also waited for.
    EXPECT_EQ(::kill(engine, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    // Closing the project cancels every job the same way.
    b.page->on_message = [&](const json&) { b.state.job_cancel_all(); };
    // Runs again on the same bench: the earlier cancel must not cling to the name, and the call
    // that cancels every job must give the same answer.
    EXPECT_EQ(b.run(), "err: Cancelled");
    EXPECT_EQ(b.state.job_count(), 0u);
}

namespace {

// True when the process has ended: gone, or a zombie waiting for whoever reaps orphans.
bool ended(pid_t pid) {
    // Once a process is gone its folder in /proc is gone as well, the file does not open and the
    // text stays empty.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    if (stat.empty()) return true;
    // The name in parentheses may itself hold a ")", so the last one is searched for. The state
    // letter comes after it and a space: in "42 (sh) Z 1" it is the Z.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

long peak_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // On Linux this is in KiB. It is the highest value so far and never falls, so the difference
    // of two readings shows only growth.
    return u.ru_maxrss;
}

// Waits (in the run's own context) until the engine has written the file its scenario writes last, then
// cancels the job. The file is made before its number is written: a busy machine can hold the engine between
// the two, so the wait is for the number itself.
std::function<asio::awaitable<void>(asio::io_context&)> cancel_once_started(Bench& b, const char* last = "pid.txt") {
    // Holds the bench by reference, so the bench must outlive the run.
    return [&b, last](asio::io_context&) -> asio::awaitable<void> {
        while (read_bytes(b.program.parent_path() / last).empty()) co_await sleep_ms(10);
        // Gives the engine time to go from writing the file to the steps after it, such as closing
        // its standard error or hanging.
        co_await sleep_ms(100);
        b.state.job_cancel("transcribe:a_x");
    };
}

}  // namespace

TEST(Transcribe, AnEngineThatMisbehavesIsStillBoundedAndCancellable) {
    // 200 MB without a line end: the line is cut at 4 KiB and never held whole.
    Bench b("stderr before\nflood 200000000\nstderr \nstderr after\nexit 3\n");
    // Taken after the bench is set up, so that only the run itself can raise it.
    const long before = peak_rss_kib();
    // The flood has no line end, so the empty "stderr " after it closes that line. What goes
    // beyond 4096 bytes is dropped, and "after" is still read as a line of its own.
    EXPECT_EQ(b.run(), "err: Transcription failed: before\n" + std::string(4096, 'x') + "\nafter");
    // 64 MiB leaves room for ordinary use but is far less than the 200 MB written.
    EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "the long line was held in memory";

    // An engine that closes its standard error and hangs is still cancelled.
    b.scenario("record\nclose-stderr\nhang\n");
    // No progress message comes from this script, so the cancel has to come from the coroutine
    // beside the run. The end of the error stream must not be taken for the end of the process,
    // nor stop the cancel from getting through.
    EXPECT_EQ(b.run({"a_x", "auto", "small", false}, 6, cancel_once_started(b)), "err: Cancelled");
    const pid_t engine = static_cast<pid_t>(std::stol(read_bytes(b.program.parent_path() / "pid.txt")));
    EXPECT_TRUE(ended(engine));
    EXPECT_EQ(b.state.job_count(), 0u);

    // What the engine started ends with it.
    fs::remove(b.program.parent_path() / "pid.txt");
    b.scenario("record\nspawn\nhang\n");
    // Waits for the helper's number, not the engine's, since the helper must be running before the
    // cancel can prove anything about it.
    EXPECT_EQ(b.run({"a_x", "auto", "small", false}, 6, cancel_once_started(b, "helper.txt")), "err: Cancelled");
    const pid_t helper = static_cast<pid_t>(std::stol(read_bytes(b.program.parent_path() / "helper.txt")));
    // The helper is no child of this program and cannot be waited for, so it is polled for up to
    // 100 times 20 ms, two seconds.
    for (int i = 0; i < 100 && !ended(helper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ended(helper)) << "the engine's helper outlived the cancel";
    // The old pid.txt was removed before this run, so the number read here belongs to the second
    // engine.
    EXPECT_TRUE(ended(static_cast<pid_t>(std::stol(read_bytes(b.program.parent_path() / "pid.txt")))));
}

TEST(Transcribe, AProjectChangedMeanwhileIsNeverWrittenTo) {
    Bench b;
    const fs::path other_root = b.home.base() / "Project Two";

    // Waiting for a permit while another project is opened: the engine never runs.
    state::JobSlots::Permit a, c;
    bool held = false;
    // A context of its own takes the permits to the end before the run starts, so the run is
    // certain to find none free.
    asio::io_context hold_io;
    asio::co_spawn(
        hold_io,
        [&]() -> asio::awaitable<void> {
            // Takes both permits there are. They live in the test's variables, so they stay held
            // after this coroutine has ended.
            a = std::move(co_await b.state.job_slots.acquire()).value();
            c = std::move(co_await b.state.job_slots.acquire()).value();
            held = true;
        },
        asio::detached);
    hold_io.run();
    ASSERT_TRUE(held);
    // The order matters: the project is switched while the run still waits, and only then are the
    // permits given back. The other way round the run could start with the old project still open.
    std::string got = b.run({"a_x", "auto", "small", false}, 6, [&](asio::io_context&) -> asio::awaitable<void> {
        co_await sleep_ms(200);
        b.state.with_project_slot(
            [&](std::optional<state::OpenProject>& slot) { slot.emplace(project_make(other_root)); });
        // Assigning an empty permit lets go of the one held, and the waiting run can go on.
        a = {};
        c = {};
    });
    EXPECT_EQ(got, "err: The project was closed");
    EXPECT_FALSE(fs::exists(b.program.parent_path() / "call.txt"));
    // The newly opened project must not even get a folder from a run that was asked for in another
    // one.
    EXPECT_FALSE(fs::exists(other_root / "asr"));

    // Another project opened after the engine ended but before the save: nothing is saved into it.
    b.page->on_message = [&](const json& m) {
        // Lets the 40 % message pass, so the switch comes late in the run.
        if (m.at("progress").get<double>() < 1.0) return;
        b.state.with_project_slot([&](std::optional<state::OpenProject>& slot) {
            // The value 1.0 arrives twice, from the script and from the command. Checking the root
            // makes the switch happen at the first one and not again.
            if (slot->root == other_root) slot.emplace(project_make(b.home.base() / "Project Three"));
        });
    };
    b.state.with_project_slot([&](std::optional<state::OpenProject>& slot) { slot.emplace(project_make(other_root)); });
    // Project Two needs a track of its own, or the run would stop at the audio check and never
    // reach the save.
    write_bytes(other_root / "speech" / "a_x.wav", "RIFF");
    EXPECT_EQ(b.run(), "err: The project was closed");
    // The output went to the project that was open when the run began, not to the one opened
    // during it.
    EXPECT_TRUE(fs::exists(other_root / "asr" / "a_x.json"));  // the engine did run for Project Two
    for (const fs::path& root : {b.root, other_root, b.home.base() / "Project Three"}) {
        // Opens each database file directly, because the state holds only one project at a time
        // and the other two must be checked as well.
        SQLite::Database db((root / "project.db").string());
        SQLite::Statement q(db, "SELECT count(*) FROM transcripts");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getInt(), 0) << root;
    }
    EXPECT_EQ(b.state.job_count(), 0u);
    // Both runs that lost their project gave their permits back, as did the test itself.
    EXPECT_EQ(b.state.job_slots.free_permits(), 2u);
}

TEST(Transcribe, CommandThroughTheDispatcher) {
    Bench b;
    zuv::testing::CommandHost host(b.state);
    json channel = {{"channel", 3}};
    // The request carries an unknown field, "extra", which is passed over. The whole frame is
    // compared here, with its id and "ok"; the calls below look only at the answer inside.
    EXPECT_EQ(
        host.frame("transcribe_asset",
                   {{"req", {{"assetId", "a_x"}, {"language", "en"}, {"model", "small"}, {"gpu", false}, {"extra", 1}}},
                    {"onProgress", channel}}),
        R"({"id":1,"ok":{"language":"en","words":2,"sentences":2}})");
    // The request may also be a plain list, read in the order media id, language, model, graphics
    // processor.
    EXPECT_EQ(host.reply("transcribe_asset",
                         {{"req", json::array({"a_x", "auto", "small", false})}, {"onProgress", channel}}),
              R"({"language":"en","words":2,"sentences":2})");
    // A missing "gpu" is an error naming the field; it does not quietly become false.
    EXPECT_EQ(host.reply("transcribe_asset", {{"req", {{"assetId", "a_x"}, {"language", "en"}, {"model", "small"}}},
                                              {"onProgress", channel}}),
              "err: invalid args `req` for command `transcribe_asset`: missing field `gpu`");
    EXPECT_EQ(host.reply("transcribe_asset",
                         {{"req", {{"assetId", "a_x"}, {"language", "en"}, {"model", "small"}, {"gpu", "no"}}},
                          {"onProgress", channel}}),
              "err: invalid args `req` for command `transcribe_asset`: invalid type for `gpu`: string \"no\", expected "
              "a boolean");
    // The list form has to be complete: a short one is refused with both lengths in the message.
    EXPECT_EQ(host.reply("transcribe_asset", {{"req", json::array({"a_x", "auto", "small"})}, {"onProgress", channel}}),
              "err: invalid args `req` for command `transcribe_asset`: invalid length: a list of 3 values, expected 4");
    // The channel is required too. Only the start of the message is compared, which names the
    // argument and the command.
    EXPECT_EQ(host.reply("transcribe_asset", {{"req", json::array({"a_x", "auto", "small", false})}})
                  .rfind("err: invalid args `onProgress` for command `transcribe_asset`", 0),
              0u);
    // The arguments are well formed here, so the failure comes from the command's own checks and
    // reaches the caller without the "invalid args" text.
    EXPECT_EQ(
        host.reply("transcribe_asset", {{"req", json::array({"A", "auto", "small", false})}, {"onProgress", channel}}),
        "err: Invalid media id");
}
