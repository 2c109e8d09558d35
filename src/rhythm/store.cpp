/*
 * Saves one asset's beats, sections and summary row to SQLite, reads them back with strict column
 * checks, and turns the outcome into JSON. List positions are stored as idx and the load sorts by
 * it, so both lists come back in the order they were saved. The summary row in the rhythm table
 * decides whether there is a result at all, so the load reads it first and goes on to the lists
 * only when it is usable.
 */
#include "rhythm/store.hpp"

#include <nlohmann/json.hpp>

#include "index/schema.hpp"
#include "lib/db.hpp"

namespace zuv::rhythm {

Status rhythm_store(SQLite::Database& db, const std::string& asset_id, const Rhythm& rhythm) {
    return db::transaction(db, [&](SQLite::Database& d) -> Status {
        // Old rows go first, in full: if a new result has 80 beats and the old one had 100,
        // overwriting by idx would leave beats 80 to 99 behind.
        for (const char* sql : {"DELETE FROM beats WHERE asset_id = ?1", "DELETE FROM sections WHERE asset_id = ?1",
                                "DELETE FROM rhythm WHERE asset_id = ?1"}) {
            db::exec_once(d, sql, asset_id);
        }
        SQLite::Statement beat(d,
                               "INSERT INTO beats (asset_id, idx, t_us, downbeat, strength, energy) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        for (std::size_t i = 0; i < rhythm.beats.size(); ++i) {
            const Beat& b = rhythm.beats[i];
            db::exec_row(beat, asset_id, i, b.t_us, b.downbeat, b.strength, b.energy);
        }
        SQLite::Statement section(d,
                                  "INSERT INTO sections (asset_id, idx, start_us, end_us, energy, label) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        for (std::size_t i = 0; i < rhythm.sections.size(); ++i) {
            const Section& s = rhythm.sections[i];
            db::exec_row(section, asset_id, i, s.start_us, s.end_us, s.energy, s.label);
        }
        db::exec_once(d, "INSERT INTO rhythm (asset_id, bpm, drop_us) VALUES (?1, ?2, ?3)", asset_id, rhythm.bpm,
                      rhythm.drop_us);
        // Marked inside the same transaction as the rows, so the mark and the data it vouches for
        // belong to one commit.
        index::analysis_done_mark(d, asset_id, index::kRhythm);
        return {};
    });
}

namespace {

// Integer columns hold integers only; real columns take integers too.
int64_t int_column(const SQLite::Column& c) {
    // SQLite converts silently on read: text such as "abc" or a NULL would come back as 0. The
    // type check turns that into an exception.
    if (!c.isInteger()) throw SQLite::Exception(std::string("column ") + c.getName() + " does not hold an integer");
    return c.getInt64();
}

double real_column(const SQLite::Column& c) {
    if (!c.isFloat() && !c.isInteger())
        throw SQLite::Exception(std::string("column ") + c.getName() + " does not hold a number");
    return c.getDouble();
}

std::string text_column(const SQLite::Column& c) {
    if (!c.isText()) throw SQLite::Exception(std::string("column ") + c.getName() + " does not hold text");
    return c.getString();
}

}  // namespace

// Columns are read by position, so the query must select t_us, downbeat, strength and energy in
// that order. No matching rows gives an empty list, not an error.
Result<std::vector<Beat>> beat_rows_collect(SQLite::Statement& query) {
    return db::guarded([&] {
        std::vector<Beat> out;
        while (query.executeStep()) {
            Beat b;
            b.t_us = int_column(query.getColumn(0));
            b.downbeat = int_column(query.getColumn(1)) != 0;
            b.strength = real_column(query.getColumn(2));
            b.energy = real_column(query.getColumn(3));
            out.push_back(b);
        }
        return out;
    });
}

// Expects start_us, end_us, energy and label in that order.
Result<std::vector<Section>> section_rows_collect(SQLite::Statement& query) {
    return db::guarded([&] {
        std::vector<Section> out;
        while (query.executeStep()) {
            Section s;
            s.start_us = int_column(query.getColumn(0));
            s.end_us = int_column(query.getColumn(1));
            s.energy = real_column(query.getColumn(2));
            s.label = text_column(query.getColumn(3));
            out.push_back(std::move(s));
        }
        return out;
    });
}

Result<std::optional<Rhythm>> rhythm_load(SQLite::Database& db, const std::string& asset_id) {
    try {
        SQLite::Statement head(db, "SELECT bpm, drop_us FROM rhythm WHERE asset_id = ?1");
        head.bind(1, asset_id);
        if (!head.executeStep()) return std::optional<Rhythm>();
        Rhythm r;
        r.bpm = real_column(head.getColumn(0));
        // NULL is a valid stored value here and leaves drop_us at its default; a NULL bpm, by
        // contrast, throws in real_column.
        if (!head.getColumn(1).isNull()) r.drop_us = int_column(head.getColumn(1));
        // Leaves before the lists are queried, so beats stored beside a bpm of 0 are not returned.
        if (!(r.bpm > 0)) return std::optional<Rhythm>();

        SQLite::Statement beats(db,
                                "SELECT t_us, downbeat, strength, energy FROM beats WHERE asset_id = ?1 ORDER BY idx");
        beats.bind(1, asset_id);
        ZUV_ASSIGN(r.beats, beat_rows_collect(beats));
        SQLite::Statement sections(
            db, "SELECT start_us, end_us, energy, label FROM sections WHERE asset_id = ?1 ORDER BY idx");
        sections.bind(1, asset_id);
        ZUV_ASSIGN(r.sections, section_rows_collect(sections));
        return std::optional<Rhythm>(std::move(r));
    } catch (const SQLite::Exception& e) {
        return AppError::database(e.what());
    }
}

nlohmann::ordered_json rhythm_reply(const std::optional<Rhythm>& rhythm) {
    // The explicit nullptr makes a JSON null, which rhythm_json prints as the text null.
    return rhythm ? to_json(*rhythm) : nlohmann::ordered_json(nullptr);
}

std::string rhythm_json(const std::optional<Rhythm>& rhythm) { return rhythm_reply(rhythm).dump(); }

}  // namespace zuv::rhythm
