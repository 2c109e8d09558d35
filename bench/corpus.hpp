// The synthetic transcript corpus the index and bridge benchmarks search: sentences of 6 to 14 filler words
// with a rare, a mid-frequency and a common term mixed in, in a real project database (WAL), built once per
// size per process in a temporary folder, with the search's postings filled from it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "index/postings.hpp"
#include "index/schema.hpp"
#include "lib/db.hpp"

namespace bench_corpus {

namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::index;

inline constexpr uint32_t kLimit = 20;  // what the interface asks for
// Share of sentences that hold each term.
inline const char* const kTerms[] = {"zeppelin", "harbor", "river"};
inline constexpr double kShare[] = {0.0001, 0.01, 0.5};
inline const char* const kTermNames[] = {"rare", "mid", "common"};
// What the searches ask: the three terms alone, then two and three words (no sentence holds all three, so
// that search falls back to any of them).
inline const char* const kQueries[] = {"zeppelin", "harbor", "river", "harbor river", "zeppelin harbor river"};
inline const char* const kQueryNames[] = {"rare", "mid", "common", "two words", "three words"};
inline constexpr int kQueryCount = 5;

inline fs::path bench_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("zuv-index-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit(
            [] { fs::remove_all(fs::temp_directory_path() / ("zuv-index-bench-" + std::to_string(::getpid()))); });
        return d;
    }();
    return dir;
}

inline std::unique_ptr<SQLite::Database> open_db(const fs::path& path) {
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

inline Corpus& corpus(int64_t sentences) {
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
        SQLite::Statement s(d,
                            "INSERT INTO sentences (asset_id, idx, start_us, end_us, first_word, last_word, text) "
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
    // Written past the transcript store: the search's postings are filled as on opening an older project.
    if (!postings_sync(*c.db).ok()) std::abort();
    c.db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return built.emplace(sentences, std::move(c)).first->second;
}

}  // namespace bench_corpus
