/*
 * Creates the index tables and replaces an asset's scenes, shots or silences with new results.
 * Each save works inside db::transaction: it deletes the asset's earlier rows, inserts the new
 * ones and sets the analysis mark last, so rows and mark change together. Scenes have to be saved
 * before their shots, because a shot is tied to its scene only by an equal idx and saving scenes
 * clears the shots. The other functions need the tables, so index_schema_apply has to run first.
 */
#include "index/schema.hpp"

#include "index/postings.hpp"
#include "lib/db.hpp"
#include "lib/error.hpp"

namespace zuv::index {

// IF NOT EXISTS lets the script run again on a filled database, but it also means that a column
// changed here does not reach a table that already exists. The tables declare no foreign keys, so
// dependent rows must be deleted explicitly, as scenes_save does. The tokenize option has to stay
// equal to the one the postings' Tokenizer uses, or their tokens would no longer be those of the
// full-text table.
const char* index_schema_sql() {
    return R"SQL(CREATE TABLE IF NOT EXISTS transcripts (
  asset_id TEXT PRIMARY KEY,
  language TEXT NOT NULL,
  engine TEXT NOT NULL,
  model TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS words (
  asset_id TEXT NOT NULL,
  idx INTEGER NOT NULL,
  start_us INTEGER NOT NULL,
  end_us INTEGER NOT NULL,
  text TEXT NOT NULL,
  prob REAL NOT NULL,
  sentence INTEGER NOT NULL,
  PRIMARY KEY (asset_id, idx)
);
CREATE TABLE IF NOT EXISTS sentences (
  asset_id TEXT NOT NULL,
  idx INTEGER NOT NULL,
  start_us INTEGER NOT NULL,
  end_us INTEGER NOT NULL,
  first_word INTEGER NOT NULL,
  last_word INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (asset_id, idx)
);
CREATE VIRTUAL TABLE IF NOT EXISTS sentences_fts USING fts5(
  text, asset_id UNINDEXED, idx UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TABLE IF NOT EXISTS silences (
  asset_id TEXT NOT NULL,
  start_us INTEGER NOT NULL,
  end_us INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS silences_by_asset ON silences (asset_id, start_us);
CREATE TABLE IF NOT EXISTS scenes (
  asset_id TEXT NOT NULL,
  idx INTEGER NOT NULL,
  start_us INTEGER NOT NULL,
  end_us INTEGER NOT NULL,
  score REAL NOT NULL,
  PRIMARY KEY (asset_id, idx)
);
CREATE TABLE IF NOT EXISTS shots (
  asset_id TEXT NOT NULL,
  idx INTEGER NOT NULL,
  motion REAL NOT NULL,
  brightness REAL NOT NULL,
  contrast REAL NOT NULL,
  colorfulness REAL NOT NULL,
  sharpness REAL,
  best_us INTEGER NOT NULL,
  keyframe TEXT,
  PRIMARY KEY (asset_id, idx)
);
CREATE TABLE IF NOT EXISTS beats (
  asset_id TEXT NOT NULL,
  idx INTEGER NOT NULL,
  t_us INTEGER NOT NULL,
  downbeat INTEGER NOT NULL,
  strength REAL NOT NULL,
  energy REAL NOT NULL,
  PRIMARY KEY (asset_id, idx)
);
CREATE TABLE IF NOT EXISTS sections (
  asset_id TEXT NOT NULL,
  idx INTEGER NOT NULL,
  start_us INTEGER NOT NULL,
  end_us INTEGER NOT NULL,
  energy REAL NOT NULL,
  label TEXT NOT NULL,
  PRIMARY KEY (asset_id, idx)
);
CREATE TABLE IF NOT EXISTS rhythm (
  asset_id TEXT PRIMARY KEY,
  bpm REAL NOT NULL,
  drop_us INTEGER
);
CREATE TABLE IF NOT EXISTS analysis (
  asset_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  done_at INTEGER NOT NULL,
  PRIMARY KEY (asset_id, kind)
);
)SQL";
}

Status index_schema_apply(SQLite::Database& db) {
    // The tables come first because postings_sync compares the postings with sentences_fts, which
    // this script creates. A failure here is returned to the caller.
    ZUV_TRY(db::guarded([&] { db.exec(index_schema_sql()); }));
    // The search's ranked postings: made, or filled from the full-text rows, where an older build left none.
    // They only speed the search up: should they fail to fill (a damaged full-text index, say), the project
    // still opens and its searches ask the full-text engine, which reports the damage itself.
    (void)postings_sync(db);
    return {};
}

Result<bool> analysis_done_check(SQLite::Database& db, const std::string& asset_id, const std::string& kind) {
    return db::guarded([&] {
        SQLite::Statement q(db, "SELECT 1 FROM analysis WHERE asset_id = ?1 AND kind = ?2");
        db::bind_row(q, asset_id, kind);
        // The primary key allows one row at most, so a single step answers the question. True says
        // that the analysis was stored, not that it found anything.
        return q.executeStep();
    });
}

void analysis_done_mark(SQLite::Database& db, const std::string& asset_id, const std::string& kind) {
    // The key is (asset_id, kind): repeating an analysis replaces its row and renews done_at,
    // where a plain INSERT would fail on the second run.
    db::exec_once(db, "INSERT OR REPLACE INTO analysis (asset_id, kind, done_at) VALUES (?1, ?2, ?3)", asset_id, kind,
                  unix_millis_now());
}

Status scenes_save(SQLite::Database& db, const std::string& asset_id, const std::vector<Scene>& scenes) {
    return db::transaction(db, [&](SQLite::Database& d) -> Status {
        db::exec_once(d, "DELETE FROM scenes WHERE asset_id = ?1", asset_id);
        // Shot rows measure the scene with the same idx: new scenes make the old shots meaningless, so they
        // go with their mark and the next preparation measures the new scenes.
        db::exec_once(d, "DELETE FROM shots WHERE asset_id = ?1", asset_id);
        // Left behind, this mark would make analysis_done_check answer true for shots that were
        // just deleted.
        db::exec_once(d, "DELETE FROM analysis WHERE asset_id = ?1 AND kind = ?2", asset_id, kShots);
        SQLite::Statement ins(
            d, "INSERT INTO scenes (asset_id, idx, start_us, end_us, score) VALUES (?1, ?2, ?3, ?4, ?5)");
        // Counts the stored scenes, not the positions in the input, so the numbering has no gaps.
        // Of (0,5), (5,5) and (5,9) the second is left out, and the others get idx 0 and 1.
        int64_t idx = 0;
        for (const Scene& scene : scenes) {
            if (!interval_kept(scene.start_us, scene.end_us)) continue;
            db::exec_row(ins, asset_id, idx++, scene.start_us, scene.end_us, scene.score);
        }
        // Set even when no scene was stored, so that an empty result also counts as done.
        analysis_done_mark(d, asset_id, kScenes);
        return {};
    });
}

Status shots_save(SQLite::Database& db, const std::string& asset_id, const std::vector<Shot>& shots) {
    return db::transaction(db, [&](SQLite::Database& d) -> Status {
        db::exec_once(d, "DELETE FROM shots WHERE asset_id = ?1", asset_id);
        SQLite::Statement ins(
            d,
            "INSERT INTO shots (asset_id, idx, motion, brightness, contrast, colorfulness, sharpness, "
            "best_us, keyframe)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        // The position in the list becomes the idx and nothing is filtered, so the list must
        // follow the stored scenes, as scenes_load returns them, and not the list once given to
        // scenes_save. With a scene left out there, each later shot would land one scene too far.
        // If the list is shorter than the scenes, the remaining ones show null metrics in
        // shots_load.
        for (size_t i = 0; i < shots.size(); ++i) {
            const Shot& s = shots[i];
            db::exec_row(ins, asset_id, i, s.motion, s.brightness, s.contrast, s.colorfulness, s.sharpness, s.best_us,
                         s.keyframe);
        }
        analysis_done_mark(d, asset_id, kShots);
        return {};
    });
}

Status silences_save(SQLite::Database& db, const std::string& asset_id, const std::vector<Silence>& silences) {
    return db::transaction(db, [&](SQLite::Database& d) -> Status {
        // This table has no primary key that would refuse a repeated row: without the delete,
        // saving the same silences twice would store them twice.
        db::exec_once(d, "DELETE FROM silences WHERE asset_id = ?1", asset_id);
        SQLite::Statement ins(d, "INSERT INTO silences (asset_id, start_us, end_us) VALUES (?1, ?2, ?3)");
        for (const auto& s : silences) {
            if (!interval_kept(s.start_us, s.end_us)) continue;
            db::exec_row(ins, asset_id, s.start_us, s.end_us);
        }
        analysis_done_mark(d, asset_id, kSilences);
        return {};
    });
}

Result<std::vector<Scene>> scenes_load(SQLite::Database& db, const std::string& asset_id) {
    return db::guarded([&] {
        // scenes_save numbers from 0 without gaps, so with this order a scene's position in the
        // result equals its idx. An asset never analysed and one with no scenes both give an empty
        // list; analysis_done_check tells them apart.
        SQLite::Statement q(db, "SELECT start_us, end_us, score FROM scenes WHERE asset_id = ?1 ORDER BY idx");
        q.bind(1, asset_id);
        std::vector<Scene> out;
        while (q.executeStep()) {
            auto a = q.getColumn(0), b = q.getColumn(1), c = q.getColumn(2);
            // SQLite does not hold a column to its declared type, and reading text as a number
            // would quietly give 0 or a leading part of it. The row is refused instead. An integer
            // is accepted as a score because getDouble converts it exactly for ordinary values.
            if (!a.isInteger() || !b.isInteger() || !(c.isFloat() || c.isInteger()))
                throw SQLite::Exception("a scene row does not hold numbers");
            out.push_back(Scene{a.getInt64(), b.getInt64(), c.getDouble()});
        }
        return out;
    });
}

}  // namespace zuv::index
