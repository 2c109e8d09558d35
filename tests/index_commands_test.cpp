// The index queries and the index commands, through their handlers, with a project set up directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "index/commands.hpp"
#include "index/queries.hpp"
#include "index/schema.hpp"
#include "index/search.hpp"
#include "index/transcript.hpp"
#include "shell/app.hpp"
#include "state/auth.hpp"
#include "state/jobs.hpp"
#include "state/state.hpp"
#include "support/index_project.hpp"
#include "system/monitor.hpp"

namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::index;
using nlohmann::json;

namespace {

// Stands in for a connected client: it takes each message, drops it and reports success, so a
// handler can run with no connection behind it.
class NullPeer : public command::Peer {
public:
    bool send_text(std::string) override { return true; }
    bool send_binary(std::string, const command::Bytes&) override { return true; }
    bool is_open() const override { return true; }
};

// A project folder with its database and the index tables, and the managed state around it.
struct Project {
    // The process id keeps test processes that run at the same time apart, and the object's
    // address does the same for two projects alive in one process.
    fs::path root = fs::temp_directory_path() / ("zuv-index-cmd-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<uintptr_t>(this)));
    shell::App app;
    state::AppState state;
    state::MotionJobs jobs;
    system::SystemMonitor monitor;
    state::AuthState auth;
    // Declared after the five objects it is built from, because members are initialised in the
    // order of their declaration.
    command::Ctx ctx{app, state, jobs, monitor, auth};

    // With open false no folder is made and no project is placed in the state, which is what the
    // handlers meet before a project is opened. The destructor still runs both its steps then;
    // remove_all does not fail on a path that does not exist.
    explicit Project(bool open = true) {
        if (!open) return;
        fs::create_directories(root / "speech");
        // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be
        // used in a constructor. A failure here is recorded and the test goes on.
        EXPECT_TRUE(zuv::testing::index_project_place(state, root, true));
    }
    ~Project() {
        // The project is closed before its folder is deleted, so the database file is not removed
        // while it is still in use.
        zuv::testing::index_project_close(state);
        fs::remove_all(root);
    }
    SQLite::Database& db() { return zuv::testing::index_project_db(state); }

    // The handler's answer: the reply's JSON, or "err: " and the failure text, or "args: " and the refusal.
    std::string call(command::Handler handler, const std::string& cmd, json args) {
        // Each call has its own context, and run() below returns only when the coroutine has
        // finished. That makes call() synchronous and keeps the locals that the coroutine captures
        // by reference alive for as long as it uses them.
        boost::asio::io_context io;
        command::Call c(std::make_shared<NullPeer>(), 1, cmd, std::move(args), {}, {});
        std::string out;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                // The try block covers both the making of Args and the handler, so a refusal from
                // either becomes text. Any other exception is dropped by detached, and call() then
                // returns an empty string.
                try {
                    command::Args a(c);
                    Result<command::Reply> r = co_await handler(ctx, c, a);
                    if (!r.ok()) {
                        out = "err: " + r.error().display();
                    } else if (auto* o = std::get_if<nlohmann::ordered_json>(&*r)) {
                        // An ordered_json keeps its keys in the order they were added, so tests
                        // can compare the whole text, field order included.
                        out = o->dump();
                    } else {
                        out = std::get<json>(*r).dump();
                    }
                } catch (const command::ArgError& e) {
                    out = std::string("args: ") + e.what();
                }
            },
            boost::asio::detached);
        io.run();
        return out;
    }
};

// The temporary stream is closed at the end of the statement, so the bytes are on file before the
// next line runs. Empty bytes still create the file.
void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

}  // namespace

// The scenes decide which rows there are, and shots are matched to them by asset and index. Asset
// a_1 has two scenes and no shots, so it gets two rows with all seven shot fields null.
TEST(ShotsQuery, OneRowPerSceneWithItsShotMetricsOrNulls) {
    Project p;
    ASSERT_TRUE(scenes_save(p.db(), "a_1", {{0, 100, 1.0}, {100, 250, 0.4}}).ok());
    ASSERT_TRUE(scenes_save(p.db(), "a_2", {{0, 50, 1.0}}).ok());
    Shot with_sharpness{0.1, 0.2, 0.3, 0.4, 0.5, 40, "keyframes/a_2_0.jpg"};
    ASSERT_TRUE(shots_save(p.db(), "a_2", {with_sharpness}).ok());
    // A shot row without its scene is never answered.
    p.db().exec("INSERT INTO shots VALUES ('a_2', 9, 0, 0, 0, 0, NULL, 0, NULL)");

    EXPECT_EQ(p.call(index::shots_get, "shots_get", {{"assetId", "a_1"}}),
              R"([{"idx":0,"startUs":0,"endUs":100,"cutScore":1.0,"motion":null,"brightness":null,"contrast":null,)"
              R"("colorfulness":null,"sharpness":null,"bestUs":null,"keyframe":null},)"
              R"({"idx":1,"startUs":100,"endUs":250,"cutScore":0.4,"motion":null,"brightness":null,"contrast":null,)"
              R"("colorfulness":null,"sharpness":null,"bestUs":null,"keyframe":null}])");
    auto rows = shots_load(p.db(), "a_2");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(shot_row_serialize((*rows)[0]).dump(),
              R"({"idx":0,"startUs":0,"endUs":50,"cutScore":1.0,"motion":0.1,"brightness":0.2,"contrast":0.3,)"
              R"("colorfulness":0.4,"sharpness":0.5,"bestUs":40,"keyframe":"keyframes/a_2_0.jpg"})");
    // The second save replaces the shot at index 0. A measure that was not taken must come back as
    // absent and not as 0, which would look like a real value.
    ASSERT_TRUE(shots_save(p.db(), "a_2", {Shot{0.1, 0.2, 0.3, 0.4, std::nullopt, 40, std::nullopt}}).ok());
    EXPECT_FALSE(shots_load(p.db(), "a_2")->at(0).sharpness.has_value());

    ASSERT_TRUE(scenes_save(p.db(), "a_3", {}).ok());
    // An asset analysed with no scenes and an asset never seen give the same empty list. The last
    // id would match every row if it were pasted into the SQL, so the empty answer shows that it
    // is compared as a plain value.
    for (const char* id : {"a_3", "unknown", "' OR 1=1 --"})
        EXPECT_EQ(p.call(index::shots_get, "shots_get", {{"assetId", id}}), "[]") << id;
}

TEST(IndexStatusQuery, CountsAndMarksOfAssetsWithAndWithoutEachAnalysis) {
    Project p;
    // The full stop in " two." ends the first sentence and " Three" forms the second without one,
    // hence 3 words and 2 sentences below.
    auto words = std::vector<SpeechWord>{{" One", 0, 10, 1}, {" two.", 20, 30, 1}, {" Three", 40, 50, 1}};
    ASSERT_TRUE(transcript_save(p.db(), "a_1", "en", "e", "m", words).ok());
    ASSERT_TRUE(silences_save(p.db(), "a_1", {{0, 5}, {60, 70}}).ok());
    ASSERT_TRUE(scenes_save(p.db(), "a_1", {{0, 100, 1}}).ok());
    // Has to follow scenes_save, which removes the asset's shots and their mark; in the other
    // order shotsDone would be false.
    ASSERT_TRUE(shots_save(p.db(), "a_1", {Shot{}}).ok());
    // A mark with no rows and no transcript is enough to list a_2. The done flags come from the
    // marks, not from the row counts: a_3 below has 0 silences and silencesDone true.
    analysis_done_mark(p.db(), "a_2", kRhythm);
    ASSERT_TRUE(silences_save(p.db(), "a_3", {}).ok());
    // Rows of an asset with neither a transcript nor a mark do not list it.
    p.db().exec("INSERT INTO scenes VALUES ('a_4', 0, 0, 1, 1)");

    auto list = index_status_load(p.db());
    ASSERT_TRUE(list.ok());
    std::vector<std::string> got;
    for (auto& s : *list) got.push_back(index_status_serialize(s).dump());
    // Sorting the texts sorts by asset, as assetId is the first key, so the test does not depend
    // on the order of the query.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"({"assetId":"a_1","language":"en","words":3,"sentences":2,"silences":2,"scenes":1,)"
                       R"("silencesDone":true,"scenesDone":true,"rhythmDone":false,"shotsDone":true})",
                       R"({"assetId":"a_2","language":null,"words":0,"sentences":0,"silences":0,"scenes":0,)"
                       R"("silencesDone":false,"scenesDone":false,"rhythmDone":true,"shotsDone":false})",
                       R"({"assetId":"a_3","language":null,"words":0,"sentences":0,"silences":0,"scenes":0,)"
                       R"("silencesDone":true,"scenesDone":false,"rhythmDone":false,"shotsDone":false})",
                   }));
    auto reply = json::parse(p.call(index::index_status, "index_status", json::object()));
    EXPECT_EQ(reply.size(), 3u);
}

// Of the eight entries three are listed. An empty file, a folder, another extension, an upper-case
// extension and a symbolic link are left out, even though the link points to a file that is itself
// listed.
TEST(SpeechReady, OnlyNonEmptyRegularWavFiles) {
    Project p;
    fs::path s = p.root / "speech";
    write_file(s / "a_1.wav", "RIFF");
    // Only the last extension is taken off, so this one is listed as "a_2.part".
    write_file(s / "a_2.part.wav", "RIFF");
    write_file(s / "a_3.wav", "");
    fs::create_directory(s / "a_4.wav");
    write_file(s / "note.txt", "x");
    write_file(s / "a_6.WAV", "RIFF");
    fs::create_symlink(s / "a_1.wav", s / "a_5.wav");
    // The byte 0xFF is not valid UTF-8, and dumping it as JSON would throw by default. The name is
    // therefore listed with U+FFFD, the bytes EF BF BD, in its place.
    write_file(s / "bad\xff.wav", "RIFF");

    auto names = speech_ready_list(s);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a_1", "a_2.part", "bad\xEF\xBF\xBD"}));
    auto reply = json::parse(p.call(index::speech_ready_assets, "speech_ready_assets", json::object()));
    EXPECT_EQ(reply.size(), 3u);

    // A missing speech folder means that nothing is ready; it is not an error.
    fs::remove_all(s);
    EXPECT_EQ(p.call(index::speech_ready_assets, "speech_ready_assets", json::object()), "[]");
}

TEST(IndexCommands, WithoutAProjectEveryCommandSaysSo) {
    Project none(false);
    // The arguments are all well formed, so the failure can only come from the missing project.
    // The empty query gets the same error and not an empty list.
    struct Case {
        command::Handler h;
        const char* cmd;
        json args;
    } cases[] = {
        {index::transcript_get, "transcript_get", {{"assetId", "a_1"}}},
        {index::search_moments, "search_moments", {{"query", ""}}},
        {index::search_moments, "search_moments", {{"query", "rain"}, {"limit", 5}}},
        {index::shots_get, "shots_get", {{"assetId", "a_1"}}},
        {index::index_status, "index_status", json::object()},
        {index::speech_ready_assets, "speech_ready_assets", json::object()},
    };
    for (auto& c : cases) EXPECT_EQ(none.call(c.h, c.cmd, c.args), "err: No project is open") << c.cmd;
}

TEST(IndexCommands, TranscriptGetAnswersTheTranscriptOrNull) {
    Project p;
    ASSERT_TRUE(silences_save(p.db(), "a_1", {{5, 6}}).ok());
    // Silences alone do not make a transcript. Once words are saved, the answer includes the
    // silences stored before them.
    EXPECT_EQ(p.call(index::transcript_get, "transcript_get", {{"assetId", "a_1"}}), "null");
    ASSERT_TRUE(transcript_save(p.db(), "a_1", "en", "e", "m", {{" Hi.", 0, 10, 0.5}}).ok());
    auto t = json::parse(p.call(index::transcript_get, "transcript_get", {{"assetId", "a_1"}}));
    EXPECT_EQ(t["language"], "en");
    // A word keeps its leading space, while the text of a sentence is trimmed.
    EXPECT_EQ(t["words"][0]["text"], " Hi.");
    EXPECT_EQ(t["sentences"][0]["text"], "Hi.");
    EXPECT_EQ(t["silences"], json::parse("[[5,6]]"));
    // A number is refused and not turned into text. Finding the prefix with rfind at position 0 is
    // a test for how the string starts.
    EXPECT_EQ(
        p.call(index::transcript_get, "transcript_get", {{"assetId", 7}}).rfind("args: invalid args `assetId`", 0), 0u);
    p.db().exec("DROP TABLE words");
    EXPECT_EQ(p.call(index::transcript_get, "transcript_get", {{"assetId", "a_1"}}).rfind("err: database error: ", 0),
              0u);
}

TEST(IndexCommands, SearchMomentsReadsItsLimit) {
    Project p;
    std::vector<SpeechWord> words;
    // Makes 250 sentences of two words, each a match for "echo". That is more than the largest
    // limit of 200, so the number of hits shows which limit was applied.
    for (int i = 0; i < 250; ++i) {
        words.push_back({" Echo", i * 2'000'000LL, i * 2'000'000LL + 1, 1});
        words.push_back({" again.", i * 2'000'000LL + 2, i * 2'000'000LL + 3, 1});
    }
    ASSERT_TRUE(transcript_save(p.db(), "a_1", "en", "e", "m", words).ok());
    auto hits = [&](json args) {
        args["query"] = "echo";
        std::string r = p.call(index::search_moments, "search_moments", args);
        return r.rfind("args: ", 0) == 0 ? std::string("refused") : std::to_string(json::parse(r).size());
    };
    // A limit that is missing or null means 30, while 0 is a real limit and gives no hits.
    EXPECT_EQ(hits(json::object()), "30");
    EXPECT_EQ(hits({{"limit", nullptr}}), "30");
    EXPECT_EQ(hits({{"limit", 0}}), "0");
    EXPECT_EQ(hits({{"limit", 20}}), "20");
    EXPECT_EQ(hits({{"limit", 500}}), "200");
    // The largest unsigned 32-bit value is still accepted and then cut to 200. One more,
    // 4294967296, is refused below; wrapped to 32 bits it would have become 0.
    EXPECT_EQ(hits({{"limit", 4294967295ULL}}), "200");
    for (json bad : {json(-1), json(2.5), json("7"), json(4294967296ULL)})
        EXPECT_EQ(hits({{"limit", bad}}), "refused") << bad;
    // A query of punctuation alone has no words to search for and gives an empty list, not an
    // error.
    EXPECT_EQ(p.call(index::search_moments, "search_moments", {{"query", "!!"}}), "[]");
    auto one = json::parse(p.call(index::search_moments, "search_moments", {{"query", "again"}, {"limit", 1}}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["snippet"], "Echo ⟦again⟧.");
}

// Every word of the query is a term, the 33rd as much as the first; past the bound the search is refused in
// a sentence, never cut short.
TEST(IndexCommands, SearchMomentsUsesEveryWordAndRefusesPastTheBound) {
    Project p;
    // Sentence 0 is "It rained." and sentence 1 is "We rained at the café.", so only sentence 1
    // holds both words. If "cafe" were dropped from a query, sentence 0 would match too and the
    // result would no longer be "1 ".
    ASSERT_TRUE(transcript_save(p.db(), "a_1", "en", "e", "m",
                                {{" It", 0, 1, 1},
                                 {" rained.", 2, 3, 1},
                                 {" We", 1'000'000, 1'000'001, 1},
                                 {" rained", 1'000'002, 1'000'003, 1},
                                 {" at", 1'000'004, 1'000'005, 1},
                                 {" the", 1'000'006, 1'000'007, 1},
                                 {" café.", 1'000'008, 1'000'009, 1}})
                    .ok());
    // Gives the index of each sentence found, followed by a space, or the error text unchanged.
    auto sentences = [&](const std::string& query) {
        auto r = p.call(index::search_moments, "search_moments", {{"query", query}});
        if (r.rfind("err: ", 0) == 0) return r;
        std::string out;
        for (auto& h : json::parse(r)) out += std::to_string(h["sentence"].get<int64_t>()) + " ";
        return out;
    };
    // The plain "cafe" finds "café" because accents are ignored.
    EXPECT_EQ(sentences("rained cafe"), "1 ");
    std::string many;
    for (int i = 0; i < 32; ++i) many += "rained ";
    EXPECT_EQ(sentences(many + "cafe"), "1 ");
    std::string longest;
    // Starts at 1 to leave room for one word: with "cafe" the query has exactly kSearchMaxTerms
    // words and is accepted. One more "rained" goes past the bound, so repeated words count each
    // time.
    for (size_t i = 1; i < kSearchMaxTerms; ++i) longest += "rained ";
    EXPECT_EQ(sentences(longest + "cafe"), "1 ");
    EXPECT_EQ(sentences(longest + "rained cafe"), std::string("err: ") + kSearchTooLong);
}
