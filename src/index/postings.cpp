#include "index/postings.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "index/column.hpp"
#include "lib/db.hpp"

namespace zuv::index {

namespace {

// The full-text engine's tokenizer interface (version 2 of its API), as the engine hands it out.
struct EngineTokenizer;
using TokenCallback = int (*)(void* ctx, int flags, const char* token, int size, int start, int end);
struct TokenizerModule {
    int (*create)(void* user, const char** args, int count, EngineTokenizer** out);
    void (*destroy)(EngineTokenizer*);
    int (*tokenize)(EngineTokenizer*, void* ctx, int flags, const char* text, int size, TokenCallback cb);
};
struct EngineApi {
    int version;
    void* create_tokenizer;
    int (*find_tokenizer)(EngineApi*, const char* name, void** user, TokenizerModule* out);
    void* create_function;
};
constexpr int kTokenizeDocument = 0x0004;
constexpr int kTokenColocated = 0x0001;
constexpr int kMaxTokenBytes = 32768;  // the engine indexes a longer token cut to this

EngineApi* engine_api(SQLite::Database& db) {
    EngineApi* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.getHandle(), "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    if (!api || api->version < 2) throw SQLite::Exception("the full-text engine does not offer its tokenizers");
    return api;
}

constexpr const char* kPostingsSql = R"SQL(CREATE TABLE IF NOT EXISTS search_terms (
  id INTEGER PRIMARY KEY,
  term TEXT NOT NULL UNIQUE,
  rows INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS search_classes (
  term INTEGER NOT NULL,
  f INTEGER NOT NULL,
  len INTEGER NOT NULL,
  rows INTEGER NOT NULL,
  PRIMARY KEY (term, f, len)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS search_postings (
  term INTEGER NOT NULL,
  f INTEGER NOT NULL,
  len INTEGER NOT NULL,
  doc INTEGER NOT NULL,
  PRIMARY KEY (term, f, len, doc)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS search_totals (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  rows INTEGER NOT NULL,
  tokens INTEGER NOT NULL
);
)SQL";

// A sentence's distinct tokens with how often each occurs, and its length in tokens.
struct DocTerms {
    int64_t len = 0;
    std::vector<std::pair<std::string, int64_t>> counts;
};

DocTerms doc_terms(Tokenizer& tok, std::string_view text) {
    DocTerms d;
    std::vector<std::string> tokens = tok.tokens(text);
    d.len = static_cast<int64_t>(tokens.size());
    std::sort(tokens.begin(), tokens.end());
    for (std::size_t i = 0; i < tokens.size();) {
        std::size_t j = i;
        while (j < tokens.size() && tokens[j] == tokens[i]) ++j;
        d.counts.emplace_back(std::move(tokens[i]), static_cast<int64_t>(j - i));
        i = j;
    }
    return d;
}

// SQLite's variable-length integer: big-endian groups of seven bits, the ninth byte whole.
uint64_t varint_read(const unsigned char* p, int n, int& at) {
    uint64_t v = 0;
    for (int i = 0; i < 9 && at < n; ++i) {
        const unsigned char b = p[at++];
        if (i == 8) return (v << 8) | b;
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) break;
    }
    return v;
}

struct Totals {
    int64_t rows = 0;
    int64_t tokens = 0;
    bool operator==(const Totals&) const = default;
};

// The full-text table's own row count and token total (of every column), from its averages record.
Totals engine_totals(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT block FROM sentences_fts_data WHERE id = 1");
    Totals t;
    if (!q.executeStep()) return t;
    SQLite::Column c = q.getColumn(0);
    const auto* p = static_cast<const unsigned char*>(c.getBlob());
    const int n = c.getBytes();
    int at = 0;
    t.rows = static_cast<int64_t>(varint_read(p, n, at));
    while (at < n) t.tokens += static_cast<int64_t>(varint_read(p, n, at));
    return t;
}

std::optional<Totals> postings_totals(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT rows, tokens FROM search_totals WHERE id = 1");
    if (!q.executeStep()) return std::nullopt;
    return Totals{column::integer(q, 0), column::integer(q, 1)};
}

bool postings_tables_exist(SQLite::Database& db) {
    SQLite::Statement q(db,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                        "('search_terms', 'search_classes', 'search_postings', 'search_totals', 'sentences_fts_data')");
    return q.executeStep() && q.getColumn(0).getInt64() == 5;
}

void postings_rebuild(SQLite::Database& db) {
    for (const char* t : {"search_terms", "search_classes", "search_postings", "search_totals"})
        db.exec(std::string("DELETE FROM ") + t);
    Tokenizer tok(db);
    std::unordered_map<std::string, int64_t> ids;
    std::vector<int64_t> rows_of;                                          // by term id - 1
    std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>> postings;  // term, f, len, doc
    Totals totals;
    SQLite::Statement all(db, "SELECT rowid, text FROM sentences_fts");
    while (all.executeStep()) {
        const int64_t rowid = all.getColumn(0).getInt64();
        SQLite::Column text = all.getColumn(1);
        const DocTerms d = doc_terms(tok, std::string_view(text.getText(), static_cast<std::size_t>(text.getBytes())));
        ++totals.rows;
        totals.tokens += d.len;
        for (const auto& [term, f] : d.counts) {
            auto [it, fresh] = ids.try_emplace(term, static_cast<int64_t>(ids.size()) + 1);
            if (fresh) rows_of.push_back(0);
            ++rows_of[static_cast<std::size_t>(it->second - 1)];
            postings.emplace_back(it->second, f, d.len, rowid);
        }
    }
    SQLite::Statement term_ins(db, "INSERT INTO search_terms (id, term, rows) VALUES (?1, ?2, ?3)");
    for (const auto& [term, id] : ids) db::exec_row(term_ins, id, term, rows_of[static_cast<std::size_t>(id - 1)]);
    std::sort(postings.begin(), postings.end());
    SQLite::Statement post_ins(db, "INSERT INTO search_postings (term, f, len, doc) VALUES (?1, ?2, ?3, ?4)");
    SQLite::Statement class_ins(db, "INSERT INTO search_classes (term, f, len, rows) VALUES (?1, ?2, ?3, ?4)");
    for (std::size_t i = 0; i < postings.size();) {
        const auto& [term, f, len, doc] = postings[i];
        std::size_t j = i;
        for (; j < postings.size() && std::get<0>(postings[j]) == term && std::get<1>(postings[j]) == f &&
               std::get<2>(postings[j]) == len;
             ++j)
            db::exec_row(post_ins, term, f, len, std::get<3>(postings[j]));
        db::exec_row(class_ins, term, f, len, static_cast<int64_t>(j - i));
        i = j;
    }
    db::exec_once(db, "INSERT INTO search_totals (id, rows, tokens) VALUES (1, ?1, ?2)", totals.rows, totals.tokens);
}

}  // namespace

struct Tokenizer::Impl {
    TokenizerModule module{};
    EngineTokenizer* instance = nullptr;
};

Tokenizer::Tokenizer(SQLite::Database& db) : impl_(std::make_unique<Impl>()) {
    EngineApi* api = engine_api(db);
    void* user = nullptr;
    if (api->find_tokenizer(api, "unicode61", &user, &impl_->module) != SQLITE_OK)
        throw SQLite::Exception("the full-text engine has no unicode61 tokenizer");
    const char* args[] = {"remove_diacritics", "2"};
    if (impl_->module.create(user, args, 2, &impl_->instance) != SQLITE_OK)
        throw SQLite::Exception("the full-text tokenizer could not be made");
}

Tokenizer::~Tokenizer() {
    if (impl_->instance) impl_->module.destroy(impl_->instance);
}

std::vector<std::string> Tokenizer::tokens(std::string_view text) {
    std::vector<std::string> out;
    auto cb = [](void* ctx, int flags, const char* token, int size, int, int) -> int {
        auto& v = *static_cast<std::vector<std::string>*>(ctx);
        // A token at the position of the one before (which this tokenizer never makes) adds no length.
        if ((flags & kTokenColocated) && !v.empty()) return SQLITE_OK;
        v.emplace_back(token, static_cast<std::size_t>(std::min(size, kMaxTokenBytes)));
        return SQLITE_OK;
    };
    const int n = static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX));
    if (impl_->module.tokenize(impl_->instance, &out, kTokenizeDocument, text.data(), n, cb) != SQLITE_OK)
        throw SQLite::Exception("the full-text tokenizer failed");
    return out;
}

struct PostingsWriter::Impl {
    explicit Impl(SQLite::Database& d)
            : db(d),
              tok(d),
              term_get(d, "SELECT id FROM search_terms WHERE term = ?1"),
              term_ins(d, "INSERT INTO search_terms (term, rows) VALUES (?1, 0)"),
              term_rows(d, "UPDATE search_terms SET rows = rows + ?2 WHERE id = ?1"),
              term_drop(d, "DELETE FROM search_terms WHERE id = ?1 AND rows <= 0"),
              class_rows(d,
                         "INSERT INTO search_classes (term, f, len, rows) VALUES (?1, ?2, ?3, ?4)\n"
                         "  ON CONFLICT (term, f, len) DO UPDATE SET rows = rows + excluded.rows"),
              class_drop(d, "DELETE FROM search_classes WHERE term = ?1 AND f = ?2 AND len = ?3 AND rows <= 0"),
              post_ins(d, "INSERT OR REPLACE INTO search_postings (term, f, len, doc) VALUES (?1, ?2, ?3, ?4)"),
              post_del(d, "DELETE FROM search_postings WHERE term = ?1 AND f = ?2 AND len = ?3 AND doc = ?4") {}

    std::optional<int64_t> term_id(const std::string& term, bool create) {
        term_get.reset();
        term_get.bind(1, term);
        if (term_get.executeStep()) return term_get.getColumn(0).getInt64();
        if (!create) return std::nullopt;
        db::exec_row(term_ins, term);
        return db.getLastInsertRowid();
    }

    SQLite::Database& db;
    Tokenizer tok;
    SQLite::Statement term_get, term_ins, term_rows, term_drop, class_rows, class_drop, post_ins, post_del;
    Totals change;
};

PostingsWriter::PostingsWriter(SQLite::Database& db) : impl_(std::make_unique<Impl>(db)) {}
PostingsWriter::~PostingsWriter() = default;

void PostingsWriter::add(int64_t rowid, std::string_view text) {
    Impl& w = *impl_;
    const DocTerms d = doc_terms(w.tok, text);
    for (const auto& [term, f] : d.counts) {
        const int64_t id = *w.term_id(term, true);
        db::exec_row(w.term_rows, id, int64_t{1});
        db::exec_row(w.class_rows, id, f, d.len, int64_t{1});
        db::exec_row(w.post_ins, id, f, d.len, rowid);
    }
    ++w.change.rows;
    w.change.tokens += d.len;
}

void PostingsWriter::remove(int64_t rowid, std::string_view text) {
    Impl& w = *impl_;
    const DocTerms d = doc_terms(w.tok, text);
    for (const auto& [term, f] : d.counts) {
        const std::optional<int64_t> id = w.term_id(term, false);
        if (!id) continue;  // not held: the totals then differ and the next open rebuilds
        if (db::exec_row(w.post_del, *id, f, d.len, rowid) == 0) continue;
        db::exec_row(w.term_rows, *id, int64_t{-1});
        db::exec_row(w.term_drop, *id);
        db::exec_row(w.class_rows, *id, f, d.len, int64_t{-1});
        db::exec_row(w.class_drop, *id, f, d.len);
    }
    --w.change.rows;
    w.change.tokens -= d.len;
}

void PostingsWriter::finish() {
    db::exec_once(impl_->db, "UPDATE search_totals SET rows = rows + ?1, tokens = tokens + ?2 WHERE id = 1",
                  impl_->change.rows, impl_->change.tokens);
    impl_->change = {};
}

bool postings_ready(SQLite::Database& db) {
    if (!postings_tables_exist(db)) return false;
    const std::optional<Totals> mine = postings_totals(db);
    return mine && *mine == engine_totals(db);
}

Status postings_sync(SQLite::Database& db) {
    // The tables first and on their own, so that the transcript store finds them even when filling fails.
    ZUV_TRY(db::guarded([&] { db.exec(kPostingsSql); }));
    return db::transaction(db, [](SQLite::Database& d) -> Status {
        if (!postings_ready(d)) postings_rebuild(d);
        return {};
    });
}

bool postings_longer_term(SQLite::Database& db, const std::string& token) {
    // Terms above `token` and below the token with its last byte raised; a last byte of 0xff has no such
    // bound, and is then asked with an open end.
    std::string above = token;
    while (!above.empty() && static_cast<unsigned char>(above.back()) == 0xff) above.pop_back();
    if (above.empty()) {
        SQLite::Statement q(db, "SELECT 1 FROM search_terms WHERE term > ?1 LIMIT 1");
        q.bind(1, token);
        return q.executeStep();
    }
    above.back() = static_cast<char>(static_cast<unsigned char>(above.back()) + 1);
    SQLite::Statement q(db, "SELECT 1 FROM search_terms WHERE term > ?1 AND term < ?2 LIMIT 1");
    q.bind(1, token);
    q.bind(2, above);
    return q.executeStep();
}

namespace {

// One token of the query: its postings' classes and the bm25 weight of every phrase that asks for it.
struct QueryToken {
    std::string term;
    int64_t id = 0;
    int64_t rows = 0;  // documents that hold it
    struct Class {
        int64_t f, len, rows;
        bool done = false;  // every document of the class has been looked at
    };
    std::vector<Class> classes;
};

// bm25 as the full-text engine computes it, operation for operation, so that equal inputs give the same
// double: k1 = 1.2, b = 0.75, the idf floored at 1e-6, phrases summed in query order, the sum negated.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

double idf_of(int64_t rows, int64_t hits) {
    double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    return idf <= 0.0 ? 1e-6 : idf;
}

double share(double idf, int64_t f, int64_t len, double avgdl) {
    const double freq = static_cast<double>(f);
    const double d = static_cast<double>(len);
    return idf * ((freq * (kK1 + 1.0)) / (freq + kK1 * (1 - kB + kB * d / avgdl)));
}

struct Candidate {
    double score;  // the sum before it is negated: higher is better
    int64_t rowid;
};
// Better first: higher score, then the lower rowid (the order the engine yields rows of equal rank in).
bool better(const Candidate& a, const Candidate& b) {
    return a.score > b.score || (a.score == b.score && a.rowid < b.rowid);
}

}  // namespace

std::vector<RankedDoc> postings_top(SQLite::Database& db, const std::vector<std::string>& tokens, bool all,
                                    uint32_t limit) {
    std::vector<RankedDoc> out;
    const Totals totals = *postings_totals(db);
    if (limit == 0 || tokens.empty() || totals.rows == 0) return out;
    const double avgdl = static_cast<double>(totals.tokens) / static_cast<double>(totals.rows);

    // The distinct tokens, and for each phrase the token it asks for.
    std::vector<QueryToken> qt;
    std::vector<std::size_t> phrase_token;
    {
        SQLite::Statement term(db, "SELECT id, rows FROM search_terms WHERE term = ?1");
        SQLite::Statement classes(db, "SELECT f, len, rows FROM search_classes WHERE term = ?1");
        for (const std::string& t : tokens) {
            auto it = std::find_if(qt.begin(), qt.end(), [&](const QueryToken& q) { return q.term == t; });
            if (it == qt.end()) {
                QueryToken q;
                q.term = t;
                term.reset();
                term.bind(1, t);
                if (term.executeStep()) {
                    q.id = term.getColumn(0).getInt64();
                    q.rows = term.getColumn(1).getInt64();
                    classes.reset();
                    classes.bind(1, q.id);
                    while (classes.executeStep())
                        q.classes.push_back({classes.getColumn(0).getInt64(), classes.getColumn(1).getInt64(),
                                             classes.getColumn(2).getInt64()});
                }
                qt.push_back(std::move(q));
                it = qt.end() - 1;
            }
            phrase_token.push_back(static_cast<std::size_t>(it - qt.begin()));
        }
    }
    if (all && std::any_of(qt.begin(), qt.end(), [](const QueryToken& q) { return q.rows == 0; })) return out;
    std::vector<double> idf;
    for (std::size_t p : phrase_token) idf.push_back(idf_of(totals.rows, qt[p].rows));

    // A document's score from its count of each token (0: not held).
    auto score_of = [&](const std::vector<int64_t>& f, int64_t len) {
        double score = 0.0;
        for (std::size_t i = 0; i < phrase_token.size(); ++i) score += share(idf[i], f[phrase_token[i]], len, avgdl);
        return score;
    };
    // The most a document of length `len` not yet looked at can get from token t: its best class of that
    // length still open (all: of any class, since every document of the driver is looked at once).
    auto best_open = [&](std::size_t t, int64_t len, std::size_t phrase) -> std::optional<double> {
        std::optional<double> best;
        for (const auto& c : qt[t].classes)
            if (c.len == len && (all || !c.done))
                best = std::max(best.value_or(0.0), share(idf[phrase], c.f, len, avgdl));
        return best;
    };
    // The bound of a class of token t: its own share and the most every other token can add; nothing when
    // (all) some token has no document of that length.
    auto bound = [&](std::size_t t, const QueryToken::Class& c) -> std::optional<double> {
        double score = 0.0;
        for (std::size_t i = 0; i < phrase_token.size(); ++i) {
            if (phrase_token[i] == t) {
                score += share(idf[i], c.f, c.len, avgdl);
                continue;
            }
            std::optional<double> b = best_open(phrase_token[i], c.len, i);
            if (!b && all) return std::nullopt;
            score += b.value_or(0.0);
        }
        return score;
    };

    // Which tokens' classes are walked: with all, the rarest token's alone (every match holds it).
    std::vector<std::size_t> walked;
    if (all) {
        walked.push_back(static_cast<std::size_t>(
            std::min_element(qt.begin(), qt.end(),
                             [](const QueryToken& a, const QueryToken& b) { return a.rows < b.rows; }) -
            qt.begin()));
    } else {
        for (std::size_t t = 0; t < qt.size(); ++t) walked.push_back(t);
    }

    SQLite::Statement docs(db,
                           "SELECT doc FROM search_postings WHERE term = ?1 AND f = ?2 AND len = ?3 AND doc < ?4 "
                           "ORDER BY doc");
    SQLite::Statement holds(db, "SELECT 1 FROM search_postings WHERE term = ?1 AND f = ?2 AND len = ?3 AND doc = ?4");
    std::vector<Candidate> kept;  // the best so far, at most `limit`, kept sorted best first
    std::unordered_set<int64_t> seen;
    const std::size_t k = limit;
    for (;;) {
        // The open class with the highest bound.
        std::size_t bt = 0, bc = 0;
        std::optional<double> top;
        for (std::size_t t : walked)
            for (std::size_t c = 0; c < qt[t].classes.size(); ++c) {
                if (qt[t].classes[c].done) continue;
                std::optional<double> b = bound(t, qt[t].classes[c]);
                if (!b) {
                    qt[t].classes[c].done = true;
                    continue;
                }
                if (!top || *b > *top) top = b, bt = t, bc = c;
            }
        if (!top) break;
        if (kept.size() == k && *top < kept.back().score) break;
        QueryToken::Class& cls = qt[bt].classes[bc];
        // Documents of this class can only enter the kept ones above the worst kept one: when the bound
        // equals its score, only with a lower rowid.
        const int64_t below = kept.size() == k && *top == kept.back().score ? kept.back().rowid : INT64_MAX;
        docs.reset();
        db::bind_row(docs, qt[bt].id, cls.f, cls.len, below);
        std::vector<int64_t> f(qt.size(), 0);
        while (docs.executeStep()) {
            const int64_t doc = docs.getColumn(0).getInt64();
            if (kept.size() == k &&
                (*top < kept.back().score || (*top == kept.back().score && doc > kept.back().rowid)))
                break;
            if (!all && !seen.insert(doc).second) continue;
            std::fill(f.begin(), f.end(), 0);
            f[bt] = cls.f;
            bool held = true;
            for (std::size_t t = 0; t < qt.size() && held; ++t) {
                if (t == bt) continue;
                for (const auto& other : qt[t].classes) {
                    if (other.len != cls.len) continue;
                    holds.reset();
                    db::bind_row(holds, qt[t].id, other.f, other.len, doc);
                    if (holds.executeStep()) {
                        f[t] = other.f;
                        break;
                    }
                }
                held = !all || f[t] > 0;
            }
            if (!held) continue;
            const Candidate c{score_of(f, cls.len), doc};
            if (kept.size() == k && !better(c, kept.back())) continue;
            kept.insert(std::upper_bound(kept.begin(), kept.end(), c, better), c);
            if (kept.size() > k) kept.pop_back();
        }
        cls.done = true;
    }
    for (const Candidate& c : kept) out.push_back({c.rowid, -1.0 * c.score});
    return out;
}

}  // namespace zuv::index
