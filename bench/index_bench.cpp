// The transcript store and search at scale: saving a 10,000-word transcript, and searching 100,000 and
// 1,000,000 synthetic sentences for a rare, a mid-frequency and a very common term, two words and three
// words. Each search runs several ways: our search (term building, both passes, rows read into hits and
// written as JSON); raw through SQLite, the single joined statement (every match joined and highlighted,
// then ranked and cut: what a pass once ran) with its any-term pass when the first finds nothing, and the
// ranking of the full-text table alone (the floor of any form of the search); and the joined statement in
// the sqlite3 command line (the three terms). Every search benchmark reports the p95 latency of its runs as
// the counter p95_us. bridge_bench runs the same searches through the bridge.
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

#include "corpus.hpp"
#include "index/schema.hpp"
#include "index/search.hpp"
#include "index/transcript.hpp"
#include "lib/db.hpp"

namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::index;
using Clock = std::chrono::steady_clock;

namespace {

using namespace bench_corpus;

using zuv::index::kSearchSql;     // one pass as the single joined statement
using zuv::index::kSearchTopSql;  // the ranking sentences_search runs first

std::string match_of(const char* term) { return std::string("\"") + term + "\"*"; }

// The query's MATCH text of one pass, as sentences_search builds it.
std::string match_pass(const char* query, const char* sep) {
    std::string m;
    for (const std::string& t : match_terms(query)) m += (m.empty() ? "" : sep) + t;
    return m;
}

double p95_us(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
}

void name_args_up_to(benchmark::internal::Benchmark* b, int64_t queries) {
    b->ArgNames({"sentences", "term"});
    for (int64_t n : {100'000, 1'000'000})
        for (int64_t t = 0; t < queries; ++t) b->Args({n, t});
    b->Unit(benchmark::kMicrosecond);
}
void name_args(benchmark::internal::Benchmark* b) { name_args_up_to(b, kQueryCount); }
void term_args(benchmark::internal::Benchmark* b) { name_args_up_to(b, 3); }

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
    state.counters["words/s"] =
        benchmark::Counter(10'000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranscriptSave10k)->Unit(benchmark::kMillisecond);

void BM_SearchOurs(benchmark::State& state) {
    Corpus& c = corpus(state.range(0));
    const char* term = kQueries[state.range(1)];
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
    state.SetLabel(kQueryNames[state.range(1)]);
    state.counters["p95_us"] = p95_us(runs);
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchOurs)->Apply(name_args);

// One statement raw, both passes as the search runs them: `sql` is the single joined statement, or the
// ranking alone (the best rows' numbers from the full-text table, nothing else read).
void search_raw(benchmark::State& state, const char* sql) {
    Corpus& c = corpus(state.range(0));
    const char* query = kQueries[state.range(1)];
    const std::string all = match_pass(query, " "), any = match_pass(query, " OR ");
    std::vector<double> runs;
    auto pass = [&](const std::string& match) {
        SQLite::Statement q(*c.db, sql);
        q.bind(1, match);
        q.bind(2, static_cast<int64_t>(kLimit));
        int rows = 0;
        for (; q.executeStep(); ++rows) benchmark::DoNotOptimize(q.getColumn(q.getColumnCount() - 1).getText());
        return rows;
    };
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (pass(all) == 0) pass(any);
        runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.SetLabel(kQueryNames[state.range(1)]);
    state.counters["p95_us"] = p95_us(runs);
}
void BM_SearchRaw(benchmark::State& state) { search_raw(state, kSearchSql); }
void BM_SearchRawRankOnly(benchmark::State& state) { search_raw(state, kSearchTopSql); }
BENCHMARK(BM_SearchRaw)->Apply(name_args);
BENCHMARK(BM_SearchRawRankOnly)->Apply(name_args);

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
BENCHMARK(BM_SearchCli)->Apply(term_args)->UseManualTime()->Iterations(3);

}  // namespace
