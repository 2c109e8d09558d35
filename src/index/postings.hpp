// The ranked postings kept beside the full-text table: for every indexed token, the sentences that hold it
// grouped by how often they hold it and by their length in tokens — the two things its bm25 share depends
// on — so that a search can take the best sentences first and stop once no sentence left can rank among
// the hits, instead of scoring every match. Written in the same transactions as the full-text rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "lib/result.hpp"

namespace zuv::index {

// The full-text table's tokenizer ("unicode61 remove_diacritics 2"), taken from the connection's full-text
// engine itself, so its tokens are the very ones the index holds.
class Tokenizer {
public:
    explicit Tokenizer(SQLite::Database& db);  // throws SQLite::Exception when the engine has no such tokenizer
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    // The tokens of a sentence as the full-text table indexes them, in order.
    std::vector<std::string> tokens(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Adds and removes full-text rows' postings inside the caller's transaction; the totals (rows and tokens,
// which must equal the full-text table's own) are written by finish().
class PostingsWriter {
public:
    explicit PostingsWriter(SQLite::Database& db);
    ~PostingsWriter();
    void add(int64_t rowid, std::string_view text);
    void remove(int64_t rowid, std::string_view text);
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// On open: creates the postings tables when missing and, when they are new or do not hold what the full-text
// table holds (its row and token counts differ), fills them from every full-text row, in one transaction.
Status postings_sync(SQLite::Database& db);

// One ranked document of a pass: the full-text rowid and its bm25 value, computed as the full-text engine
// computes it (lower is better).
struct RankedDoc {
    int64_t rowid = 0;
    double bm25 = 0;
};

// A pass over the postings: the phrases as the tokens they match exactly, in query order (duplicates kept);
// `all` asks for documents that hold every one, otherwise any. The best `limit` documents by (bm25, rowid),
// The caller has seen postings_ready answer true.
std::vector<RankedDoc> postings_top(SQLite::Database& db, const std::vector<std::string>& tokens, bool all,
                                    uint32_t limit);

// Whether the postings are present and hold what the full-text table holds.
bool postings_ready(SQLite::Database& db);

// Whether an indexed token longer than `token` begins with it (a prefix phrase of it would match more).
bool postings_longer_term(SQLite::Database& db, const std::string& token);

}  // namespace zuv::index
