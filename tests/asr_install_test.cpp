// Installing speech components against the stand-in release server (tests/support/release_server.cpp) on a
// loopback port, with catalogue entries that point at it handed to asr_install, in a private XDG data folder.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "asr/install.hpp"
#include "asr/transcribe.hpp"
#include "index/schema.hpp"
#include "support/command_host.hpp"
#include "support/index_project.hpp"
#include "support/progress_page.hpp"
#include "support/release_server.hpp"
#include "support/speech_home.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace zuv;
using namespace zuv::asr;
using zuv::testing::ProgressPage;
using zuv::testing::read_bytes;
using zuv::testing::ReleaseServer;
using zuv::testing::SpeechHome;
using zuv::testing::write_bytes;
using Clock = std::chrono::steady_clock;

namespace {

// Runs asr_install against a local server and checks what it answers, which files it leaves, which
// progress it reports and whether its job is gone. A test puts bytes into the Bench's served
// folder, makes a catalogue entry whose route selects the server's behaviour, and calls
// Bench::install, which drives the coroutine on an io_context of its own and returns "ok" or the
// error's text. Digest and size are set apart from the served bytes, so a test can make them
// disagree. The entries hold views into strings owned by the Bench, so they must not outlive it.
// Engine tests first build their archive with zip_make and serve that.
std::string sha256_hex(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    // EVP_Digest sets n to the digest's real length, 32 bytes for SHA-256; the rest of the buffer
    // is not filled and must stay out of the text.
    return hex_lower({d, n});
}

// Bytes that differ everywhere, so that a flipped or missing piece shows.
std::string body_make(size_t n) {
    std::string s(n, '\0');
    // The seed is fixed, so the same length gives the same bytes in every run. It must not be
    // zero: the shifts and XORs below would then yield nothing but zeros.
    uint32_t x = 2463534242u;
    for (auto& c : s) {
        // One xorshift step; the comma operator keeps the three parts in order, each working on
        // the result of the one before. The lowest byte of the state becomes the next character.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// One member of an archive built by zip_make. The name goes in as it stands, so a test can store
// `..` parts, backslashes or a drive letter.
struct ZipEntry {
    std::string name;
    std::string data;
    // For example 0100644 is a regular file, 0120777 a symbolic link whose target is `data`, and
    // 0020644 a character device. Without a value zip_make sets no attributes itself.
    std::optional<uint32_t> mode;  // Unix mode with its type bits
    // When set, `data` is not used.
    bool folder = false;
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, and
// the calling test goes on with whatever archive is there.
void zip_make(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_int64_t idx;
        if (e.folder) {
            idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip keeps the pointer and reads the bytes at zip_close, so the entries must live
            // until then; the final 0 tells it not to free them.
            zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
            idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
            // Stored without compression, so that an entry's bytes appear literally in the
            // archive. The bad CRC case searches for them there and would not find them in
            // deflated data.
            if (idx >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        }
        ASSERT_GE(idx, 0) << e.name << ": " << zip_strerror(z);
        // The Unix mode sits in the upper 16 bits of the external attributes, and ZIP_OPSYS_UNIX
        // says that they are to be read that way: 0100755 is 0x81ED and is stored as 0x81ED0000.
        if (e.mode)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, *e.mode << 16);
    }
    // The archive is written only here; until this call succeeds there is no complete file to
    // serve.
    ASSERT_EQ(zip_close(z), 0);
}

// A real program rather than filler, because the engine test runs what it has installed.
std::string fake_engine_bytes() { return read_bytes(ZUV_FAKE_WHISPER); }

// Each progress message as {done, total}.
std::vector<std::pair<uint64_t, uint64_t>> progress_of(zuv::testing::ProgressPage& page) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    auto done = page.values<uint64_t>("done");
    auto total = page.values<uint64_t>("total");
    // The two fields are collected separately and paired by position, which is right only while
    // each message carries both.
    for (size_t i = 0; i < done.size() && i < total.size(); ++i) out.emplace_back(done[i], total[i]);
    return out;
}

// A speech home, the server over its own folder, and the entries pointing at it.
struct Bench {
    // Members are built in the order declared: `served` is derived from `home`, and `channel`
    // takes `page`. Destruction runs the other way, so the server goes before the home it serves
    // from.
    SpeechHome home;
    fs::path served = home.base() / "served";
    // Optional so that the constructor can create the served folder before the server starts over
    // it.
    std::optional<ReleaseServer> server;
    state::AppState state;
    std::shared_ptr<ProgressPage> page = std::make_shared<ProgressPage>();
    command::Channel channel{page, 3};
    std::vector<std::string> urls;  // the entries' string_views point here
    // Handed to every install; a test changes it before its first install.
    DownloadLimits limits;

    Bench() {
        fs::create_directories(served);
        server.emplace(served);
        // Each call of entry adds two strings, so 32 calls fit before the vector has to move them.
        // A view into a short string, whose characters lie inside the string object, would not
        // survive such a move.
        urls.reserve(64);
    }

    void serve(const std::string& name, const std::string& bytes) { write_bytes(served / name, bytes); }

    // The catalogue entry `id` with its address, digest and size replaced.
    AsrDownload entry(const std::string& id, const std::string& route, const std::string& digest, uint64_t size) {
        // A copy, so the catalogue keeps its own values. The id must be a known one, since the
        // lookup's result is used without a check. File name and id stay the catalogue's, which is
        // why the model tests find ggml-small.bin and cancel the job `asr-install:model-small`.
        AsrDownload e = *asr_lookup(id);
        urls.push_back(server->url(route));
        e.url = urls.back();
        urls.push_back(digest);
        e.sha256 = urls.back();
        // Independent of the digest, so that a test can announce more or fewer bytes than it
        // serves.
        e.size = size;
        return e;
    }
    AsrDownload model(const std::string& route, const std::string& bytes) {
        return entry("model-small", route, sha256_hex(bytes), bytes.size());
    }
    AsrDownload engine(const std::string& route, const std::string& bytes) {
        return entry("engine-cpu", route, sha256_hex(bytes), bytes.size());
    }
    fs::path path(const AsrDownload& e) { return asr_install_path(home.root(), e); }

    // Runs the install; "ok" or the failure's text. `beside` runs on the same context meanwhile.
    std::string install(const AsrDownload& e, std::function<asio::awaitable<void>()> beside = {}) {
        asio::io_context io;
        // Stays the answer if the time below runs out first. No test expects this text, so a
        // hanging install shows up as a failure.
        std::string out = "did not finish";
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                Status s = co_await asr_install(state, e, path(e), channel, limits);
                out = s.ok() ? "ok" : s.error().display();
            },
            asio::detached);
        // `beside` is this function's own copy and is destroyed after `io`, so the captures that
        // its coroutine uses stay alive as long as the coroutine can.
        if (beside) asio::co_spawn(io, beside(), asio::detached);
        // Returns as soon as both coroutines have ended; the 30 s are only the upper bound.
        io.run_for(std::chrono::seconds(30));
        return out;
    }

    // Sorted because a directory is read in no particular order. A folder that does not exist
    // gives an empty list, and subfolders appear by name without their contents.
    std::vector<std::string> listing(const fs::path& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& d : fs::directory_iterator(dir, ec)) names.push_back(d.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Suspends only the calling coroutine, so an install on the same context and thread goes on
// meanwhile.
asio::awaitable<void> sleep_ms(int ms) {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await t.async_wait(asio::use_awaitable);
}

// Searching backwards from position 0 can match only at the very beginning, so the rest of the
// string is not scanned.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The first two end in an open bracket because a description that varies follows; tests compare
// only this beginning. kFailed is expected when no answer came at all, kInterrupted when the body
// broke off.
const std::string kFailed = "Download failed. Check your internet connection. (";
const std::string kInterrupted = "The download was interrupted. Try again. (";
const std::string kDamaged = "The download was damaged (checksum mismatch). Try again.";
const std::string kUnpack = "Couldn't unpack the speech engine: ";

}  // namespace

TEST(AsrInstall, ModelArrivesWithProgressWhateverTheServerSaysOfItsLength) {
    const std::string bytes = body_make(1'000'003);
    struct Case {
        std::string route;
        uint64_t size;   // the catalogue's
        uint64_t total;  // what the messages carry
    };
    // The fourth row announces 1,500,003 bytes for a body of 1,000,003 with the right digest: the
    // install must still succeed, so a body shorter than the catalogue's size is no error in
    // itself.
    const std::vector<Case> cases = {
        {"/len/m.bin", bytes.size(), bytes.size()},
        {"/chunked/m.bin", bytes.size(), bytes.size()},
        {"/close/m.bin", bytes.size(), bytes.size()},
        {"/chunked/m.bin", bytes.size() + 500'000, bytes.size() + 500'000},  // no length: the catalogue's size
        {"/redirect/10/len/m.bin", bytes.size(), bytes.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        Bench b;
        b.serve("m.bin", bytes);
        const AsrDownload e = b.entry("model-small", c.route, sha256_hex(bytes), c.size);
        ASSERT_EQ(b.install(e), "ok");
        EXPECT_EQ(read_bytes(b.path(e)), bytes);
        // The exact listing also shows that no part file stays beside the model.
        EXPECT_EQ(b.listing(b.home.models()), std::vector<std::string>{"ggml-small.bin"});
        auto p = progress_of(*b.page);
        ASSERT_FALSE(p.empty());
        uint64_t last = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            EXPECT_EQ(p[i].second, c.total);
            EXPECT_GT(p[i].first, last);
            // Steps are at least one hundredth of the total, here 1,000,003 / 100 = 10,000 bytes.
            // The closing message is exempt, since the remainder may be smaller.
            if (p[i].first != c.total) {
                EXPECT_GE(p[i].first - last, c.total / 100) << "message " << i;
            }
            last = p[i].first;
        }
        // The last message says done == total when the body has the length expected; a shorter body (its
        // length unknown) ends without one.
        if (c.total == bytes.size()) {
            EXPECT_EQ(p.back().first, bytes.size());
        } else {
            // With a total of 1,500,003 the step is 15,000, so the last message must lie between
            // 985,003 and 1,000,003; anything lower would mean that a due message was left out.
            EXPECT_LT(p.back().first, bytes.size());
            EXPECT_GT(p.back().first, bytes.size() - c.total / 100);
        }
        // At most 100 steps of 10,000 bytes fit into 1,000,003, and the closing message makes 101.
        EXPECT_LE(p.size(), 101u);
        EXPECT_EQ(b.state.job_count(), 0u);
    }
}

TEST(AsrInstall, FailedDownloadsLeaveNoFileAndTheInstalledModelUntouched) {
    const std::string bytes = body_make(300'000);
    const std::string earlier = "an earlier copy of the model";
    struct Case {
        std::string route;
        std::string prefix;
        std::string detail;  // a piece of the client's description
        uint64_t size = 0;   // the catalogue's size; 0: the body's
    };
    // Eleven redirects are refused here while the test above lets ten pass, which fixes the limit
    // from both sides.
    const std::vector<Case> cases = {
        {"/flip/m.bin", kDamaged, ""},
        {"/short/m.bin", kInterrupted, ""},
        // A server that answered says what it answered; only no answer at all speaks of the connection.
        {"/404", "The download server answered 404.", ""},
        {"/500", "The download server answered 500.", ""},
        {"/redirect/11/len/m.bin", "The download failed. (", "redirect"},
        {"/to-file", "The download failed. (", "file"},
        {"/close/m.bin", kDamaged, "", 200'000},  // longer than the catalogue says: stopped there
        {"/len/m.bin", kDamaged, "", 200'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        Bench b;
        b.serve("m.bin", bytes);
        // The digest is that of the full 300,000 bytes even where the size says 200,000, so those
        // two rows fail because of the length alone.
        const AsrDownload e = b.entry("model-small", c.route, sha256_hex(bytes), c.size ? c.size : bytes.size());
        // Placed at the final path, where a download that wrote straight to its target would
        // destroy it.
        write_bytes(b.path(e), earlier);
        const std::string r = b.install(e);
        EXPECT_TRUE(starts_with(r, c.prefix)) << r;
        // An empty detail is found at position 0, so rows without one pass this check.
        EXPECT_NE(r.find(c.detail), std::string::npos) << r;
        EXPECT_EQ(read_bytes(b.path(e)), earlier);
        EXPECT_EQ(b.listing(b.home.models()), std::vector<std::string>{"ggml-small.bin"});
        // In the rows with a size of 200,000 the count must stop there, although the server has
        // 100,000 bytes more to send.
        for (auto& [done, total] : progress_of(*b.page)) EXPECT_LE(done, e.size);
        EXPECT_EQ(b.state.job_count(), 0u);
    }
}

TEST(AsrInstall, RefusedConnectionAndStalledServersEndTheDownload) {
    Bench b;
    const std::string bytes = body_make(100'000);
    b.serve("m.bin", bytes);
    // Short enough for the stalled transfers to end by this limit, well before install's own 30 s.
    b.limits.low_speed_time = std::chrono::seconds(1);

    // A port nobody listens on.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero, so the kernel picks a free one. getsockname reads it back, and
    // closing the socket leaves a port on which a connection is refused.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    AsrDownload refused = b.model("/len/m.bin", bytes);
    // The address is stored in `urls` like those made by entry, because the download keeps only a
    // view of it.
    b.urls.push_back("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/len/m.bin");
    refused.url = b.urls.back();
    EXPECT_TRUE(starts_with(b.install(refused), kFailed));

    // No answer at all, then an answer that stops half-way: the low-speed limit ends both.
    EXPECT_TRUE(starts_with(b.install(b.model("/hang", bytes)), kFailed));
    EXPECT_TRUE(starts_with(b.install(b.model("/stall/m.bin", bytes)), kInterrupted));
    // Holds whether the models folder is empty or was never created; in particular the
    // half-received body has left no part file.
    EXPECT_TRUE(b.listing(b.home.models()).empty());
}

TEST(AsrInstall, CancellingDuringTheBodyOrAHangAnswersAtOnce) {
    for (const std::string route : {"/slow/m.bin?piece=20000&ms=20", "/hang"}) {
        SCOPED_TRACE(route);
        Bench b;
        const std::string bytes = body_make(2'000'000);
        b.serve("m.bin", bytes);
        const AsrDownload e = b.model(route, bytes);
        write_bytes(b.path(e), "installed before");
        // The zero value means "not cancelled yet". It lets the message handler cancel only once,
        // and `asked` keeps the moment of that first request.
        Clock::time_point asked{};
        if (route == "/hang") {
            // Nothing ever arrives: the cancellation comes while the answer's head is awaited.
            auto later = [&]() -> asio::awaitable<void> {
                co_await sleep_ms(400);
                asked = Clock::now();
                // A job's name is "asr-install:" followed by the entry's id.
                b.state.job_cancel("asr-install:model-small");
            };
            const std::string r = b.install(e, later);
            EXPECT_EQ(r, "Cancelled");
        } else {
            // Cancels from inside the progress delivery once more than 100,000 bytes have come, so
            // the body is certainly under way.
            b.page->on_message = [&](const json& m) {
                if (asked == Clock::time_point{} && m.at("done").get<uint64_t>() > 100'000) {
                    asked = Clock::now();
                    b.state.job_cancel("asr-install:model-small");
                }
            };
            EXPECT_EQ(b.install(e), "Cancelled");
            // The last count lies below the full 2,000,000 bytes, so the cancellation stopped the
            // body rather than arriving after it.
            EXPECT_LT(progress_of(*b.page).back().first, bytes.size());
        }
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(2000));  // about a second, on a busy machine
        EXPECT_EQ(read_bytes(b.path(e)), "installed before");
        EXPECT_EQ(b.listing(b.home.models()), std::vector<std::string>{"ggml-small.bin"});
        EXPECT_EQ(b.state.job_count(), 0u);
    }
}

TEST(AsrInstall, ASecondInstallOfTheSameComponentIsRefused) {
    Bench b;
    const std::string bytes = body_make(400'000);
    b.serve("m.bin", bytes);
    // The first install must still be running when the second begins after 100 ms; on a fast route
    // the second could find no job in its way.
    const AsrDownload e = b.model("/slow/m.bin?piece=40000&ms=30", bytes);
    std::string second;
    auto again = [&]() -> asio::awaitable<void> {
        co_await sleep_ms(100);
        // Calls asr_install directly on the running context. b.install would start a context of
        // its own and block this thread, and with it the first download.
        Status s = co_await asr_install(b.state, e, b.path(e), b.channel, b.limits);
        second = s.ok() ? "ok" : s.error().display();
    };
    // The refusal must not disturb the running install, which still ends well.
    EXPECT_EQ(b.install(e, again), "ok");
    EXPECT_EQ(second,
              "Small model (fast, English-first) is already being downloaded. Wait for it to finish or cancel it.");
    EXPECT_EQ(read_bytes(b.path(e)), bytes);
    // Once the first has finished, the same component can be installed again (and is replaced).
    EXPECT_EQ(b.install(e), "ok");
}

TEST(AsrInstall, EngineUnpacksExecutableAndTranscribes) {
    Bench b;
    const fs::path zip = b.served / "engine.zip";
    // Each entry tests one rule of unpacking: whisper-cli is archived without execute permission,
    // the README's name uses backslashes as separators, and the helper carries setuid and write
    // permission for all.
    zip_make(zip, {{"bin/", "", std::nullopt, true},
                   {"bin/Release/whisper-cli", fake_engine_bytes(), 0100644},
                   {"bin\\Release\\README.txt", "windows-style name", std::nullopt},
                   {"bin/Release/helper", "#!/bin/sh\n", 0104777}});
    const std::string bytes = read_bytes(zip);
    b.serve("engine.zip", bytes);
    const AsrDownload e = b.engine("/len/engine.zip", bytes);
    // Placed under a folder name that the new archive lacks, so that leftovers of a merge would
    // show: the old engine must be replaced whole.
    b.home.engine_place("cpu", "", "old/whisper-cli");  // an earlier engine, replaced
    ASSERT_EQ(b.install(e), "ok");

    const fs::path program = b.home.engines() / "cpu" / "bin" / "Release" / "whisper-cli";
    EXPECT_EQ(whisper_cli_find(b.home.engines() / "cpu"), program);
    EXPECT_FALSE(fs::exists(b.home.engines() / "cpu" / "old"));
    // Neither the unpack folder cpu.new nor the archive cpu.part.zip stays after a success.
    EXPECT_EQ(b.listing(b.home.engines()), std::vector<std::string>{"cpu"});
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The mask drops the file type but keeps setuid, setgid and sticky, so a special bit that
    // slipped through would fail the comparison. Archived as 0644, the program must come out as
    // 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((program.parent_path() / "helper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // no setuid, no write for others
    ASSERT_EQ(::stat((program.parent_path() / "README.txt").c_str(), &st), 0);
    // The entry carried no mode from the test, and a plain file is expected not to be executable.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // The installed stand-in engine transcribes.
    const fs::path project = b.home.base() / "Project";
    fs::create_directories(project / "speech");
    // The name matches the asset id `a_x` in the request below.
    write_bytes(project / "speech" / "a_x.wav", "RIFF....WAVEfmt ");
    b.home.model_place("ggml-small.bin", 128);
    EXPECT_TRUE(zuv::testing::index_project_place(b.state, project));
    asio::io_context io;
    std::string out = "did not finish";
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            TranscribeRequest req{"a_x", "auto", "small", false};
            Result<TranscribeResult> r = co_await transcribe_asset(b.state, req, b.channel, TranscribeEnv{});
            out = r.ok() ? to_json(*r).dump() : r.error().display();
        },
        asio::detached);
    io.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(starts_with(out, "{\"language\":")) << out;
    // A zero word count would mean that the engine's output was lost, even though the command
    // reported success.
    EXPECT_EQ(out.find("\"words\":0"), std::string::npos) << out;
}

TEST(AsrInstall, BadArchivesKeepTheEarlierEngine) {
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
        // The ending ": " doubles as a marker: the loop then compares only the beginning, since a
        // detail of the unpacking follows.
        std::string answer;             // the whole message, or its beginning when it ends with ": "
        // The leftovers depend on how far the install came: none when only whisper-cli was
        // missing, the archive when it could not be opened, and the half-filled cpu.new as well
        // when an entry was bad.
        std::vector<std::string> left;  // what stays beside the engine folder
    };
    const std::string program = "#!/bin/sh\n";
    const std::vector<Case> cases = {
        {"no whisper-cli",
         [&](const fs::path& z) {
             zip_make(z, {{"bin/whisper", program, 0100755}});
         },
         "The speech engine download didn't contain whisper-cli",
         {"cpu"}},
        {"not a zip",
         [](const fs::path& z) { write_bytes(z, "this is not an archive at all"); },
         "The download isn't a valid zip: ",
         {"cpu", "cpu.part.zip"}},
        {"bad CRC",
         [&](const fs::path& z) {
             zip_make(z,
                      {{"a.txt", "FIRST-ENTRY-BYTES", std::nullopt}, {"whisper-cli", "SECOND-ENTRY-BYTES", 0100755}});
             std::string bytes = read_bytes(z);
             // Flips one bit, turning the `S` into `s`, while the checksum recorded in the archive
             // stays that of the old bytes.
             bytes[bytes.find("SECOND-ENTRY-BYTES")] ^= 0x20;
             write_bytes(z, bytes);
         },
         kUnpack,
         {"cpu", "cpu.new", "cpu.part.zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        c.make(b.served / "engine.zip");
        // Read after the archive was damaged, so digest and size match what is served. The
        // download itself succeeds and the fault is met only while unpacking.
        const std::string bytes = read_bytes(b.served / "engine.zip");
        const AsrDownload e = b.engine("/len/engine.zip", bytes);
        const fs::path earlier = b.home.engine_place("cpu");
        const std::string r = b.install(e);
        if (c.answer.ends_with(": ")) {
            EXPECT_TRUE(starts_with(r, c.answer)) << r;
        } else {
            EXPECT_EQ(r, c.answer);
        }
        EXPECT_EQ(whisper_cli_find(b.home.engines() / "cpu"), earlier);
        EXPECT_EQ(b.listing(b.home.engines()), c.left);
        if (c.what == "bad CRC") {
            // Entries are unpacked in archive order, so the good first one is already on disk when
            // the second fails.
            EXPECT_EQ(read_bytes(b.home.engines() / "cpu.new" / "a.txt"), "FIRST-ENTRY-BYTES");
        }
    }
}

TEST(AsrInstall, ArchiveEntriesNeverLeaveTheEngineFolder) {
    const std::string program = "#!/bin/sh\n";
    // Both separators are tried, since a backslash counts as one when names are unpacked. From
    // cpu.new, `../evil` and `a/../../evil` would both land in the engines folder. A link is
    // refused even when its target stays inside, as in "link in".
    const std::vector<std::pair<std::string, ZipEntry>> cases = {
        {"parent", {"../evil", "x", std::nullopt}},
        {"nested parent", {"a/../../evil", "x", std::nullopt}},
        {"backslash parent", {"..\\evil", "x", std::nullopt}},
        {"nested backslash parent", {"a\\..\\..\\evil", "x", std::nullopt}},
        {"absolute", {"/tmp/evil", "x", std::nullopt}},
        {"backslash absolute", {"\\evil", "x", std::nullopt}},
        {"drive", {"C:/evil", "x", std::nullopt}},
        {"drive relative", {"C:evil", "x", std::nullopt}},
        {"UNC", {"\\\\server\\share\\evil", "x", std::nullopt}},
        {"link out", {"evil", "../../..", 0120777}},
        {"link in", {"whisper-link", "whisper-cli", 0120777}},
        {"device", {"evil", "", 0020644}},
    };
    for (const auto& [what, bad] : cases) {
        SCOPED_TRACE(what);
        Bench b;
        // The good program comes first, so it is unpacked before the bad entry stops the install;
        // that is why cpu.new is expected to hold exactly whisper-cli.
        zip_make(b.served / "engine.zip", {{"whisper-cli", program, 0100755}, bad});
        const std::string bytes = read_bytes(b.served / "engine.zip");
        const fs::path earlier = b.home.engine_place("cpu");
        const std::string r = b.install(b.engine("/len/engine.zip", bytes));
        EXPECT_TRUE(starts_with(r, kUnpack)) << r;
        EXPECT_EQ(whisper_cli_find(b.home.engines() / "cpu"), earlier);
        // Nothing beside or above the engine folders but the install's own leftovers.
        EXPECT_EQ(b.listing(b.home.engines()), (std::vector<std::string>{"cpu", "cpu.new", "cpu.part.zip"}));
        EXPECT_EQ(b.listing(b.home.engines() / "cpu.new"), std::vector<std::string>{"whisper-cli"});
        EXPECT_EQ(b.listing(b.home.root()), (std::vector<std::string>{"engines"}));
        EXPECT_FALSE(fs::exists(b.home.base() / "evil"));
        EXPECT_FALSE(fs::exists("/tmp/evil"));
    }
}

TEST(AsrInstall, ALinkLeftWhereTheArchiveIsUnpackedIsNotFollowed) {
    Bench b;
    const fs::path outside = b.home.base() / "outside";
    fs::create_directories(outside);
    fs::create_directories(b.home.engines());
    // cpu.new is the folder an engine is unpacked into before it becomes cpu. Following the link
    // would write whisper-cli into `outside`.
    fs::create_directory_symlink(outside, b.home.engines() / "cpu.new");
    zip_make(b.served / "engine.zip", {{"whisper-cli", "#!/bin/sh\n", 0100755}});
    const std::string bytes = read_bytes(b.served / "engine.zip");
    ASSERT_EQ(b.install(b.engine("/len/engine.zip", bytes)), "ok");
    EXPECT_TRUE(fs::is_empty(outside));
    // If the link itself had been renamed into place, the engine would work but live outside the
    // engines folder.
    EXPECT_FALSE(fs::is_symlink(b.home.engines() / "cpu"));
    EXPECT_TRUE(fs::exists(b.home.engines() / "cpu" / "whisper-cli"));
}

TEST(AsrInstall, CommandAnswersAndRefusals) {
    SpeechHome home;
    state::AppState state;
    zuv::testing::CommandHost host(state);
    EXPECT_EQ(host.reply("asr_install", {{"id", "x"}, {"onProgress", {{"channel", 1}}}}), "err: Unknown download: x");
    // An unknown id must be refused without leaving a job behind.
    EXPECT_EQ(state.job_count(), 0u);
    // A build whose catalogue offers no address downloads nothing and tells the user where to put it.
    if (asr_lookup("model-small")->url.empty()) {
        EXPECT_EQ(host.reply("asr_install", {{"id", "model-small"}, {"onProgress", {{"channel", 1}}}}),
                  "err: This build of Zuv has no download for Small model (fast, English-first). Place it in " +
                      (home.models() / "ggml-small.bin").string() + " by hand.");
    }
    // The refusals must not create the speech folder as a side effect.
    EXPECT_FALSE(fs::exists(home.root()));
    // The id is valid here, so only the missing channel can stop the command before it downloads.
    EXPECT_TRUE(starts_with(host.reply("asr_install", {{"id", "model-small"}}), "err: invalid args `onProgress`"));
}

// More stalled downloads than the blocking pool has threads: the other commands, which need a pool thread,
// still answer while every download waits on its server.
TEST(AsrInstall, StalledDownloadsHoldNoThreadOtherCommandsNeed) {
    Bench b;
    b.limits.low_speed_time = std::chrono::seconds(120);  // the stall outlasts the test's checks
    const std::string bytes(200000, 'm');
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 2: eight
    // threads give 9 downloads, an unknown number gives 3.
    const size_t n = std::max(2u, std::thread::hardware_concurrency()) + 1;
    std::vector<std::string> files;
    // Ids and file names are taken from these strings. A name like stalled-0.bin is short enough
    // to be stored inside the string object, so growth of the vector would move its characters.
    files.reserve(n);
    std::vector<AsrDownload> entries;
    for (size_t i = 0; i < n; ++i) {
        files.push_back("stalled-" + std::to_string(i) + ".bin");
        b.serve(files.back(), bytes);
        AsrDownload e = b.model("/stall/" + files.back(), bytes);
        e.file = files.back();  // each its own install path and job
        e.id = files.back();
        entries.push_back(e);
    }
    asio::io_context io;
    // Atomic because the runner thread counts while the test's thread reads.
    std::atomic<size_t> ended{0};
    for (const AsrDownload& e : entries)
        asio::co_spawn(
            io,
            [&, e]() -> asio::awaitable<void> {
                (void)co_await asr_install(b.state, e, b.path(e), b.channel, b.limits);
                // Counts every ending, whatever the result, so one download that failed early
                // would already show in the zero check below.
                ++ended;
            },
            asio::detached);
    // A single thread drives all the downloads and leaves the test's own thread free to call the
    // commands.
    std::thread runner([&] { io.run_for(std::chrono::seconds(60)); });
    // Every download has its job and has begun its body (the stand-in stalls half way).
    for (int i = 0; i < 1000 && b.state.job_count() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A job alone does not show that the body has begun; the part file does. Each wait gives up
    // after 1000 rounds of 10 ms.
    for (const AsrDownload& e : entries)
        for (int i = 0; i < 1000 && !fs::exists(part_path(b.path(e))); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(b.state.job_count(), n);

    // Shares the AppState of the downloads, so the commands run beside their jobs rather than in a
    // separate application.
    zuv::testing::CommandHost host(b.state);
    EXPECT_TRUE(starts_with(host.reply("asr_status"), "[{")) << "asr_status did not answer";
    EXPECT_EQ(host.reply("settings_load"), "null");
    // They answered while the stall lasted.
    EXPECT_EQ(ended.load(), 0u);
    EXPECT_EQ(b.state.job_count(), n);

    // Must come before the join, which would otherwise wait until the runner's 60 s are over.
    b.state.job_cancel_all();
    runner.join();
    // Every coroutine got to its end after the cancellation, none was merely abandoned when the
    // context stopped.
    EXPECT_EQ(ended.load(), n);
    EXPECT_EQ(b.state.job_count(), 0u);
}
