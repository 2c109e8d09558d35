// The transcript store and search at scale: saving a 10,000-word transcript, and searching 100,000 and
// 1,000,000 synthetic sentences for a rare, a mid-frequency and a very common term. Each search runs three
// ways: our search (term building, both passes, rows read into hits and written as JSON), the same FTS5
// statement run raw through SQLite, and the same statement in the sqlite3 command line. Every search
// benchmark reports the p95 latency of its runs as the counter p95_us.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index/schema.hpp"
#include "index/search.hpp"
#include "index/transcript.hpp"
#include "lib/db.hpp"

namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::index;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kLimit = 20;  // what the interface asks for
// Share of sentences that hold each term.
const char* const kTerms[] = {"zeppelin", "harbor", "river"};
constexpr double kShare[] = {0.0001, 0.01, 0.5};
const char* const kTermNames[] = {"rare", "mid", "common"};

fs::path bench_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("zuv-index-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("zuv-index-bench-" + std::to_string(::getpid()))); });
        return d;
    }();
    return dir;
}

std::unique_ptr<SQLite::Database> open_db(const fs::path& path) {
    auto db = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA synchronous = NORMAL");
    if (!index_schema_apply(*db).ok()) std::abort();
    return db;
}

// Sentences of 6 to 14 filler words from a vocabulary of 20,000, with each term mixed in at its share;
// 100 sentences per asset.
struct Corpus {
    fs::path path;
    std::unique_ptr<SQLite::Database> db;
};

Corpus& corpus(int64_t sentences) {
    static std::map<int64_t, Corpus> built;
    auto it = built.find(sentences);
    if (it != built.end()) return it->second;
    Corpus c;
    c.path = bench_dir() / ("corpus-" + std::to_string(sentences) + ".db");
    c.db = open_db(c.path);
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int> len(6, 14), vocab(0, 19'999);
    std::uniform_real_distribution<double> u(0, 1);
    Status st = db::transaction(*c.db, [&](SQLite::Database& d) -> Status {
        SQLite::Statement s(d, "INSERT INTO sentences (asset_id, idx, start_us, end_us, first_word, last_word, text) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        SQLite::Statement f(d, "INSERT INTO sentences_fts (text, asset_id, idx) VALUES (?1, ?2, ?3)");
        for (int64_t i = 0; i < sentences; ++i) {
            std::string text;
            int n = len(rng);
            for (int w = 0; w < n; ++w) text += (w ? " w" : "W") + std::to_string(vocab(rng));
            for (int t = 0; t < 3; ++t)
                if (u(rng) < kShare[t]) text += std::string(" ") + kTerms[t];
            text += ".";
            const std::string asset = "a_" + std::to_string(i / 100);
            const int64_t idx = i % 100;
            s.reset();
            s.bind(1, asset);
            s.bind(2, idx);
            s.bind(3, idx * 3'000'000);
            s.bind(4, idx * 3'000'000 + 2'500'000);
            s.bind(5, idx * 10);
            s.bind(6, idx * 10 + n - 1);
            s.bind(7, text);
            s.exec();
            f.reset();
            f.bind(1, text);
            f.bind(2, asset);
            f.bind(3, idx);
            f.exec();
        }
        return {};
    });
    if (!st.ok()) std::abort();
    c.db->exec("INSERT INTO sentences_fts(sentences_fts) VALUES ('optimize')");
    c.db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return built.emplace(sentences, std::move(c)).first->second;
}

// The search statement exactly as sentences_search runs it.
const char* const kSearchSql =
    "SELECT f.asset_id, f.idx, s.start_us, s.end_us, s.text,\n"
    "                        highlight(sentences_fts, 0, '⟦', '⟧')\n"
    "                 FROM sentences_fts f\n"
    "                 JOIN sentences s ON s.asset_id = f.asset_id AND s.idx = f.idx\n"
    "                 WHERE sentences_fts MATCH ?1\n"
    "                 ORDER BY bm25(sentences_fts)\n"
    "                 LIMIT ?2";

std::string match_of(const char* term) { return std::string("\"") + term + "\"*"; }

double p95_us(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
}

void name_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sentences", "term"});
    for (int64_t n : {100'000, 1'000'000})
        for (int64_t t = 0; t < 3; ++t) b->Args({n, t});
    b->Unit(benchmark::kMicrosecond);
}

void BM_TranscriptSave10k(benchmark::State& state) {
    auto db = open_db(bench_dir() / "save.db");
    std::vector<SpeechWord> words;
    for (int64_t i = 0; i < 10'000; ++i)
        words.push_back({(i % 12 == 11 ? " w" + std::to_string(i) + "." : " w" + std::to_string(i)), i * 400'000,
                         i * 400'000 + 300'000, 0.9});
    for (auto _ : state) {
        auto r = transcript_save(*db, "a_1", "en", "bench", "bench", words);
        if (!r.ok()) state.SkipWithError(r.error().display().c_str());
    }
    state.counters["words/s"] = benchmark::Counter(10'000.0 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranscriptSave10k)->Unit(benchmark::kMillisecond);

void BM_SearchOurs(benchmark::State& state) {
    Corpus& c = corpus(state.range(0));
    const char* term = kTerms[state.range(1)];
    std::vector<double> runs;
    size_t hits = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto r = sentences_search(*c.db, term, kLimit);
        if (!r.ok()) {
            state.SkipWithError(r.error().display().c_str());
            break;
        }
        std::string body = search_hits_json(*r).dump();
        benchmark::DoNotOptimize(body);
        hits = r->size();
        runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.SetLabel(kTermNames[state.range(1)]);
    state.counters["p95_us"] = p95_us(runs);
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchOurs)->Apply(name_args);

void BM_SearchRaw(benchmark::State& state) {
    Corpus& c = corpus(state.range(0));
    const std::string match = match_of(kTerms[state.range(1)]);
    std::vector<double> runs;
    for (auto _ : state) {
        auto t0 = Clock::now();
        SQLite::Statement q(*c.db, kSearchSql);
        q.bind(1, match);
        q.bind(2, static_cast<int64_t>(kLimit));
        while (q.executeStep()) benchmark::DoNotOptimize(q.getColumn(5).getText());
        runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.SetLabel(kTermNames[state.range(1)]);
    state.counters["p95_us"] = p95_us(runs);
}
BENCHMARK(BM_SearchRaw)->Apply(name_args);

// The sqlite3 command line: one process runs the statement 50 times with its timer on; the iteration time
// is the mean of the timer's wall-clock readings (which have a resolution of 1 ms).
void BM_SearchCli(benchmark::State& state) {
    Corpus& c = corpus(state.range(0));
    std::string final_sql = kSearchSql;
    final_sql.replace(final_sql.find("?1"), 2, "'" + match_of(kTerms[state.range(1)]) + "'");
    final_sql.replace(final_sql.find("?2"), 2, std::to_string(kLimit));
    std::replace(final_sql.begin(), final_sql.end(), '\n', ' ');
    const fs::path script = bench_dir() / "cli.sql";
    {
        std::ofstream out(script);
        out << ".output /dev/null\n.timer on\n";
        for (int i = 0; i < 50; ++i) out << final_sql << ";\n";
    }
    std::vector<double> runs;
    for (auto _ : state) {
        const std::string cmd = "sqlite3 -bail '" + c.path.string() + "' < '" + script.string() + "' 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) {
            state.SkipWithError("sqlite3 could not be started");
            break;
        }
        std::vector<double> these;
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            double real = 0;
            if (std::sscanf(line, "Run Time: real %lf", &real) == 1) these.push_back(real * 1e6);
        }
        ::pclose(p);
        if (these.empty()) {
            state.SkipWithError("sqlite3 printed no timings (is the sqlite3 command installed?)");
            break;
        }
        double sum = 0;
        for (double v : these) sum += v;
        state.SetIterationTime(sum / static_cast<double>(these.size()) / 1e6);
        runs.insert(runs.end(), these.begin(), these.end());
    }
    state.SetLabel(kTermNames[state.range(1)]);
    state.counters["p95_us"] = p95_us(runs);
}
BENCHMARK(BM_SearchCli)->Apply(name_args)->UseManualTime()->Iterations(3);

}  // namespace
