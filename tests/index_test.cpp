// The analysis index schema and the result writes, against real SQLite files.
#include <gtest/gtest.h>

#include <filesystem>

#include "index/schema.hpp"
#include "lib/db.hpp"

namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::index;

namespace {

struct TempDb {
    fs::path dir = fs::temp_directory_path() / ("zuv-index-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<uintptr_t>(this)));
    // Held by pointer so that the destructor can close the database before it deletes the folder
    // the file is in.
    std::unique_ptr<SQLite::Database> db;
    TempDb() {
        // SQLite creates a missing database file but not a missing folder.
        fs::create_directories(dir);
        db = std::make_unique<SQLite::Database>((dir / "project.db").string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        EXPECT_TRUE(index_schema_apply(*db).ok());
    }
    ~TempDb() {
        db.reset();
        fs::remove_all(dir);
    }
    // Reads the first column of the first row, so it serves for MAX or a single stored value as
    // well as for COUNT. A query that finds no row throws, which fails the test.
    int64_t count(const std::string& sql) { return db->execAndGet(sql).getInt64(); }
};

}  // namespace

TEST(IndexSchema, CreatesEveryTableInOrderAndLeavesExistingOnesAlone) {
    TempDb t;
    std::vector<std::string> names;
    // Leaves out SQLite's own tables and the ones FTS5 makes for its index. The pattern needs at
    // least one character after "sentences_fts", so that table itself stays in the list. The rowid
    // follows the order of creation.
    SQLite::Statement q(*t.db,
                        "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE "
                        "'sentences_fts_%' ORDER BY rowid");
    while (q.executeStep()) names.push_back(q.getColumn(0).getString());
    EXPECT_EQ(names, (std::vector<std::string>{"transcripts", "words", "sentences", "sentences_fts", "silences",
                                               "silences_by_asset", "scenes", "shots", "beats", "sections", "rhythm",
                                               "analysis", "search_terms", "search_classes", "search_postings",
                                               "search_totals"}));
    ASSERT_TRUE(scenes_save(*t.db, "a_1", {{0, 10, 1.0}}).ok());
    ASSERT_TRUE(index_schema_apply(*t.db).ok());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM scenes"), 1);
    std::string fts = t.db->execAndGet("SELECT sql FROM sqlite_master WHERE name = 'sentences_fts'").getString();
    // SQLite keeps the CREATE text as it was written, so even a change of spacing in the schema
    // fails here.
    EXPECT_EQ(fts,
              "CREATE VIRTUAL TABLE sentences_fts USING fts5(\n  text, asset_id UNINDEXED, idx UNINDEXED,\n"
              "  tokenize = 'unicode61 remove_diacritics 2'\n)");
}

TEST(IndexWrites, ASecondWriteReplacesAndRenumbers) {
    TempDb t;
    ASSERT_TRUE(scenes_save(*t.db, "a_1", {{0, 10, 1}, {10, 20, .5}, {20, 30, .7}}).ok());
    ASSERT_TRUE(scenes_save(*t.db, "a_2", {{0, 5, 1}}).ok());
    // Goes from three scenes to two. A highest index of 1 shows that the old index 2 is gone and
    // that numbering began again at 0.
    ASSERT_TRUE(scenes_save(*t.db, "a_1", {{0, 15, 1}, {15, 30, .9}}).ok());
    auto s = scenes_load(*t.db, "a_1");
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s->size(), 2u);
    EXPECT_EQ((*s)[1].start_us, 15);
    EXPECT_EQ(t.count("SELECT MAX(idx) FROM scenes WHERE asset_id = 'a_1'"), 1);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM scenes WHERE asset_id = 'a_2'"), 1);
    EXPECT_TRUE(*analysis_done_check(*t.db, "a_1", kScenes));
    EXPECT_FALSE(*analysis_done_check(*t.db, "a_1", kShots));
}

TEST(IndexWrites, AFailureMidwayLeavesTheEarlierRowsAndMark) {
    TempDb t;
    ASSERT_TRUE(silences_save(*t.db, "a_1", {{0, 100}, {500, 900}}).ok());
    int64_t before = t.count("SELECT done_at FROM analysis WHERE asset_id = 'a_1'");
    // Only the third interval, {3, 4}, sets off the trigger, so the write fails after two new rows
    // have gone in. Replacing is all or nothing: the two old rows and the old done_at must still
    // be there, and {1, 2} must not.
    t.db->exec(
        "CREATE TRIGGER boom BEFORE INSERT ON silences WHEN NEW.start_us = 3 BEGIN SELECT RAISE(ABORT, 'boom'); END");
    auto r = silences_save(*t.db, "a_1", {{1, 2}, {2, 3}, {3, 4}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "database error: boom");
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM silences WHERE asset_id = 'a_1'"), 2);
    EXPECT_EQ(t.count("SELECT done_at FROM analysis WHERE asset_id = 'a_1'"), before);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM silences WHERE start_us = 1"), 0);
}

TEST(IndexWrites, EmptyResultsAreMarkedAndMissingMeasuresStoredAsNull) {
    TempDb t;
    ASSERT_TRUE(silences_save(*t.db, "a_1", {}).ok());
    EXPECT_TRUE(*analysis_done_check(*t.db, "a_1", kSilences));
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM silences"), 0);
    // The sharpness and keyframe left out here are empty optionals and must be stored as NULL, not
    // as 0 or an empty text.
    Shot s{.motion = .1, .brightness = .5, .contrast = .4, .colorfulness = .3, .best_us = 1000};
    ASSERT_TRUE(shots_save(*t.db, "a_1", {s}).ok());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM shots WHERE sharpness IS NULL AND keyframe IS NULL"), 1);
}

// Shots are tied to scenes by index alone, so old shots would attach to the wrong new scenes. Here
// the shot at index 1 has its best frame at 15, inside the old scene 10 to 20 but outside the new
// scene 4 to 12.
TEST(IndexWrites, NewScenesTakeTheOldShotsAndTheirMarkAway) {
    TempDb t;
    ASSERT_TRUE(scenes_save(*t.db, "a_1", {{0, 10, 1}, {10, 20, .5}}).ok());
    ASSERT_TRUE(shots_save(*t.db, "a_1", {Shot{.best_us = 5}, Shot{.best_us = 15}}).ok());
    ASSERT_TRUE(scenes_save(*t.db, "a_2", {{0, 10, 1}}).ok());
    ASSERT_TRUE(shots_save(*t.db, "a_2", {Shot{.best_us = 5}}).ok());

    ASSERT_TRUE(scenes_save(*t.db, "a_1", {{0, 4, 1}, {4, 12, .6}, {12, 20, .7}}).ok());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM shots WHERE asset_id = 'a_1'"), 0);
    EXPECT_FALSE(*analysis_done_check(*t.db, "a_1", kShots));
    // Another asset keeps its shots.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM shots WHERE asset_id = 'a_2'"), 1);
    EXPECT_TRUE(*analysis_done_check(*t.db, "a_2", kShots));

    // A scene write that fails leaves the shots where they were.
    t.db->exec(
        "CREATE TRIGGER boom BEFORE INSERT ON scenes WHEN NEW.asset_id = 'a_2' BEGIN SELECT RAISE(ABORT, 'boom'); END");
    // Removing the shots and writing the scenes succeed or fail together, so the failed insert
    // brings back both the shots and their mark.
    EXPECT_FALSE(scenes_save(*t.db, "a_2", {{0, 3, 1}}).ok());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM shots WHERE asset_id = 'a_2'"), 1);
    EXPECT_TRUE(*analysis_done_check(*t.db, "a_2", kShots));
}

TEST(IndexWrites, IntervalsThatDoNotEndAfterTheyStartAreLeftOut) {
    TempDb t;
    // Only {10, 20} ends after it starts. Equal ends, as in {0, 0} and {30, 30}, are left out just
    // like the reversed {5, 3}.
    ASSERT_TRUE(silences_save(*t.db, "a_1", {{0, 0}, {5, 3}, {10, 20}, {30, 30}}).ok());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM silences WHERE asset_id = 'a_1'"), 1);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM silences WHERE end_us <= start_us"), 0);

    // The one scene of a media without a known duration is not stored; the kind is still done.
    ASSERT_TRUE(scenes_save(*t.db, "a_2", {{0, 0, 1.0}}).ok());
    EXPECT_TRUE(scenes_load(*t.db, "a_2")->empty());
    EXPECT_TRUE(*analysis_done_check(*t.db, "a_2", kScenes));

    // The empty {10, 10} is dropped before numbering, so {10, 30} gets index 1 and not 2. A gap
    // would pair later scenes with the wrong shots.
    ASSERT_TRUE(scenes_save(*t.db, "a_3", {{0, 10, 1}, {10, 10, .5}, {10, 30, .7}}).ok());
    auto s = scenes_load(*t.db, "a_3");
    ASSERT_EQ(s->size(), 2u);
    EXPECT_EQ((*s)[1].start_us, 10);
    EXPECT_EQ((*s)[1].end_us, 30);
    EXPECT_EQ(t.count("SELECT MAX(idx) FROM scenes WHERE asset_id = 'a_3'"), 1);
    // Counts the intervals that a save would store: {0, 0} is dropped and {1, 2} stays.
    EXPECT_EQ(intervals_kept(std::vector<Silence>{{0, 0}, {1, 2}}), 1u);
}
