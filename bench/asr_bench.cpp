// The end of a transcription at scale: an engine output of 10,000 one-word segments (about an hour of
// speech), in the engine's own tab-indented layout with three tokens per segment, read into words and saved
// as a transcript into a real project database (WAL, synchronous NORMAL). Reported three ways: the parse
// alone, the save alone, and the two together as the command does them (goal: under 200 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "asr/output.hpp"
#include "index/schema.hpp"
#include "index/transcript.hpp"
#include "lib/text.hpp"

namespace fs = std::filesystem;
using namespace zuv;

namespace {

// The generator writes one word per segment, so this is also the word count the parse benchmark
// checks for.
constexpr int kSegments = 10'000;

// The text goes into the JSON unescaped, so it must hold no quote, backslash or control character.
// It must also stay short: snprintf cuts at the buffer's end instead of overrunning it, which
// would leave broken JSON. The longest word here is 11 characters: a space, nine letters and a
// full stop.
std::string token(const std::string& text, long long from, long long to, double p) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "\t\t\t\t{\n\t\t\t\t\t\"text\": \"%s\",\n\t\t\t\t\t\"timestamps\": {\n\t\t\t\t\t\t\"from\": "
                  "\"00:00:00,000\",\n\t\t\t\t\t\t\"to\": \"00:00:00,000\"\n\t\t\t\t\t},\n\t\t\t\t\t\"offsets\": "
                  "{\n\t\t\t\t\t\t\"from\": %lld,\n\t\t\t\t\t\t\"to\": %lld\n\t\t\t\t\t},\n\t\t\t\t\t\"id\": 1234,\n"
                  "\t\t\t\t\t\"p\": %.6f,\n\t\t\t\t\t\"t_dtw\": -1\n\t\t\t\t}",
                  text.c_str(), from, to, p);
    return buf;
}

// Words of 2 to 9 letters, a sentence end every 8 to 20 words, the odd pause.
const std::string& engine_output() {
    // Built once, on the first call, and shared by the benchmarks. The fixed seed gives the same
    // document on each run, as long as the order of the draws below stays the same.
    static const std::string doc = [] {
        std::mt19937 rng(7);
        std::string out =
            "{\n\t\"systeminfo\": \"AVX = 1 | AVX2 = 1\",\n\t\"result\": {\n\t\t\"language\": \"en\"\n\t},\n"
            "\t\"transcription\": [\n";
        long long t = 0;
        int until_stop = 12;
        for (int i = 0; i < kSegments; ++i) {
            std::string word = " ";
            int len = 2 + static_cast<int>(rng() % 8);
            for (int k = 0; k < len; ++k) word += static_cast<char>('a' + rng() % 26);
            // The countdown starts at 12, so the twelfth word ends the first sentence.
            if (--until_stop == 0) {
                word += '.';
                until_stop = 8 + static_cast<int>(rng() % 13);
            }
            // Times are in milliseconds. A word lasts 150 to 449, then comes a gap of 20, or of
            // 900 about one time in 50. That averages near 337 per segment, so 10,000 segments
            // make about 56 minutes.
            long long from = t, to = t + 150 + static_cast<long long>(rng() % 300);
            t = to + (rng() % 50 == 0 ? 900 : 20);
            char head[256];
            std::snprintf(head, sizeof head,
                          "\t\t{\n\t\t\t\"timestamps\": {\n\t\t\t\t\"from\": \"00:00:00,000\",\n\t\t\t\t\"to\": "
                          "\"00:00:00,000\"\n\t\t\t},\n\t\t\t\"offsets\": {\n\t\t\t\t\"from\": %lld,\n\t\t\t\t\"to\": "
                          "%lld\n\t\t\t},\n\t\t\t\"text\": \"%s\",\n\t\t\t\"tokens\": [\n",
                          from, to, word.c_str());
            out += head;
            // The bracketed first and last tokens are markers, not speech. The parser has to leave
            // them out for the word count to match the segment count.
            out += token("[_BEG_]", from, from, 0.97) + ",\n";
            out += token(word, from, to, 0.5 + (rng() % 500) / 1000.0) + ",\n";
            // The marker's number counts steps of 20 ms: an end at 400 gives [_TT_20].
            out += token("[_TT_" + std::to_string(to / 20) + "]", to, to, 0.4) + "\n";
            // The last segment closes without a comma, since JSON allows none before the closing
            // bracket.
            out += i + 1 < kSegments ? "\t\t\t]\n\t\t},\n" : "\t\t\t]\n\t\t}\n";
        }
        out += "\t]\n}\n";
        return out;
    }();
    return doc;
}

// The folder is named by process id alone, so two of these alive at once in one process would
// share a database, and the first destroyed would delete it under the other.
struct Db {
    fs::path dir = fs::temp_directory_path() / ("zuv-asr-bench-" + std::to_string(::getpid()));
    std::unique_ptr<SQLite::Database> db;
    Db() {
        fs::create_directories(dir);
        db = std::make_unique<SQLite::Database>((dir / "project.db").string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("PRAGMA journal_mode = WAL");
        db->exec("PRAGMA synchronous = NORMAL");
        if (!index::index_schema_apply(*db).ok()) std::abort();
    }
    ~Db() {
        // The connection closes first, so SQLite is done with the database and its WAL files
        // before the folder goes.
        db.reset();
        fs::remove_all(dir);
    }
};

void BM_EngineOutputParse(benchmark::State& st) {
    const std::string& doc = engine_output();
    for (auto _ : st) {
        auto out = asr::whisper_output_parse(utf8_lossy(doc));
        // The count is read only after a successful parse; a wrong count fails the run, so a
        // parser that drops words can't pass as a fast one.
        if (!out.ok() || out->words.size() != static_cast<size_t>(kSegments)) st.SkipWithError("parse failed");
        benchmark::DoNotOptimize(out);
    }
    st.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}
BENCHMARK(BM_EngineOutputParse)->Unit(benchmark::kMillisecond);

void BM_TranscriptSave(benchmark::State& st) {
    Db db;
    // Parsed once outside the loop, so only the save is timed. Each pass saves under the same
    // asset id, so those after the first meet a transcript already stored.
    auto words = std::move(asr::whisper_output_parse(engine_output())).value().words;
    for (auto _ : st) {
        auto n = index::transcript_save(*db.db, "a_bench", "en", "whisper.cpp", "small", words);
        if (!n.ok()) st.SkipWithError("save failed");
    }
    st.counters["words"] = static_cast<double>(words.size());
}
BENCHMARK(BM_TranscriptSave)->Unit(benchmark::kMillisecond);

void BM_EngineOutputParseAndSave(benchmark::State& st) {
    Db db;
    // Fetched before the loop, which keeps building the document out of the timing; the UTF-8 pass
    // stays inside it, as part of the work measured.
    const std::string& doc = engine_output();
    for (auto _ : st) {
        auto out = asr::whisper_output_parse(utf8_lossy(doc));
        if (!out.ok()) st.SkipWithError("parse failed");
        auto n = index::transcript_save(*db.db, "a_bench", out->language, "whisper.cpp", "small", out->words);
        if (!n.ok()) st.SkipWithError("save failed");
    }
}
BENCHMARK(BM_EngineOutputParseAndSave)->Unit(benchmark::kMillisecond);

}  // namespace
