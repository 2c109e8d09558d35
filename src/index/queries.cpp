/*
 * Reads the index tables and the speech folder, and turns the rows into JSON. The two loads each
 * run one statement inside db::guarded and copy its rows into plain structs by column number, so
 * the numbers in the loops must follow the order of the SELECT list. The serializers work on those
 * structs alone, without the database: an absent value travels as an empty optional and comes out
 * as JSON null. The folder listing uses no database and reports no error; it answers with the
 * names it could read.
 */
#include "index/queries.hpp"

#include <string_view>
#include <system_error>

#include <unicode/utf8.h>

#include "index/column.hpp"
#include "lib/db.hpp"

namespace fs = std::filesystem;

namespace zuv::index {

namespace {

// The bytes of a file name as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string name_text(const std::string& raw) {
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(raw.data());
    const int32_t n = static_cast<int32_t>(raw.size());
    int32_t i = 0;
    // U8_NEXT moves i past a whole sequence, at least one byte even when it is invalid, so the
    // loop ends; `at` keeps where the sequence began. The bytes 61 FF 62 come out as "a", the
    // three bytes of U+FFFD, then "b". nlohmann's dump throws by default on text that is not
    // UTF-8, which this result never is.
    while (i < n) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(raw, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
    }
    return out;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    // Both branches are spelled as ordered_json because the conditional needs one type. Only an
    // empty optional becomes null: a stored 0 or an empty string stays as it is.
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<std::vector<ShotRow>> shots_load(SQLite::Database& db, const std::string& asset_id) {
    return db::guarded([&] {
        // The LEFT JOIN keeps a scene that has no shot row, with nulls in the columns taken from
        // h; an inner join would drop the scene itself.
        SQLite::Statement q(db,
                            "SELECT s.idx, s.start_us, s.end_us, s.score, h.motion, h.brightness, h.contrast, "
                            "h.colorfulness, h.sharpness, h.best_us, h.keyframe\n"
                            "FROM scenes s LEFT JOIN shots h ON h.asset_id = s.asset_id AND h.idx = s.idx\n"
                            "WHERE s.asset_id = ?1 ORDER BY s.idx");
        q.bind(1, asset_id);
        std::vector<ShotRow> rows;
        while (q.executeStep()) {
            ShotRow r;
            r.idx = column::integer(q, 0);
            r.start_us = column::integer(q, 1);
            r.end_us = column::integer(q, 2);
            r.cut_score = column::real(q, 3);
            // From here on the values come from the joined row, hence the nullable reads. The
            // table lets sharpness and keyframe be null in an existing shot row too, so a null
            // there does not prove that the shot is missing.
            r.motion = column::real_or_null(q, 4);
            r.brightness = column::real_or_null(q, 5);
            r.contrast = column::real_or_null(q, 6);
            r.colorfulness = column::real_or_null(q, 7);
            r.sharpness = column::real_or_null(q, 8);
            r.best_us = column::integer_or_null(q, 9);
            r.keyframe = column::text_or_null(q, 10);
            rows.push_back(std::move(r));
        }
        return rows;
    });
}

Result<std::vector<IndexStatus>> index_status_load(SQLite::Database& db) {
    return db::guarded([&] {
        // UNION drops duplicates, so an asset with both a transcript and marks gives one row. Each
        // count is a subquery of its own because joining the tables would multiply them: 3
        // silences and 4 scenes would count as 12.
        SQLite::Statement q(
            db,
            "SELECT a.asset_id,\n"
            "  (SELECT language FROM transcripts t WHERE t.asset_id = a.asset_id),\n"
            "  (SELECT COUNT(*) FROM words w WHERE w.asset_id = a.asset_id),\n"
            "  (SELECT COUNT(*) FROM sentences s WHERE s.asset_id = a.asset_id),\n"
            "  (SELECT COUNT(*) FROM silences x WHERE x.asset_id = a.asset_id),\n"
            "  (SELECT COUNT(*) FROM scenes c WHERE c.asset_id = a.asset_id),\n"
            "  EXISTS (SELECT 1 FROM analysis n WHERE n.asset_id = a.asset_id AND n.kind = 'silences'),\n"
            "  EXISTS (SELECT 1 FROM analysis n WHERE n.asset_id = a.asset_id AND n.kind = 'scenes'),\n"
            "  EXISTS (SELECT 1 FROM analysis n WHERE n.asset_id = a.asset_id AND n.kind = 'rhythm'),\n"
            "  EXISTS (SELECT 1 FROM analysis n WHERE n.asset_id = a.asset_id AND n.kind = 'shots')\n"
            "FROM (SELECT asset_id FROM transcripts UNION SELECT asset_id FROM analysis) a");
        std::vector<IndexStatus> out;
        while (q.executeStep()) {
            IndexStatus s;
            s.asset_id = column::text(q, 0);
            s.language = column::text_or_null(q, 1);
            s.words = column::integer(q, 2);
            s.sentences = column::integer(q, 3);
            s.silences = column::integer(q, 4);
            s.scenes = column::integer(q, 5);
            // The marks tell "none found" from "not analysed yet": an asset without silences has a
            // count of 0 in both cases, and only the mark differs.
            s.silences_done = column::integer(q, 6) != 0;
            s.scenes_done = column::integer(q, 7) != 0;
            s.rhythm_done = column::integer(q, 8) != 0;
            s.shots_done = column::integer(q, 9) != 0;
            out.push_back(std::move(s));
        }
        return out;
    });
}

std::vector<std::string> speech_ready_list(const fs::path& speech_dir) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(speech_dir, ec);
    if (ec) return out;
    // Stepping with an error code keeps the walk from throwing; a failure midway ends it and the
    // names gathered so far are returned.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        // Kept apart from the walk's own code, so that an entry that cannot be examined is skipped
        // and the walk goes on.
        std::error_code eec;
        // Not followed: a link is never counted, whatever it points to.
        if (!e.is_regular_file(eec) || eec || e.is_symlink(eec) || eec) continue;
        const uintmax_t size = e.file_size(eec);
        if (eec || size == 0) continue;
        std::string name = name_text(e.path().filename().string());
        constexpr std::string_view ext = ".wav";
        // The length test must come first: for a shorter name the subtraction would wrap and
        // compare would throw. For "abc.wav" the compare starts at 7 - 4 = 3 and the name is cut
        // to "abc". Case counts, so "abc.WAV" is left out.
        if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
        name.resize(name.size() - ext.size());
        out.push_back(std::move(name));
    }
    return out;
}

nlohmann::ordered_json shot_row_serialize(const ShotRow& r) {
    // An ordered_json writes its keys in the order they are set here, and a missing metric keeps
    // its key with a null.
    nlohmann::ordered_json j;
    j["idx"] = r.idx;
    j["startUs"] = r.start_us;
    j["endUs"] = r.end_us;
    j["cutScore"] = r.cut_score;
    j["motion"] = or_null(r.motion);
    j["brightness"] = or_null(r.brightness);
    j["contrast"] = or_null(r.contrast);
    j["colorfulness"] = or_null(r.colorfulness);
    j["sharpness"] = or_null(r.sharpness);
    j["bestUs"] = or_null(r.best_us);
    j["keyframe"] = or_null(r.keyframe);
    return j;
}

nlohmann::ordered_json index_status_serialize(const IndexStatus& s) {
    nlohmann::ordered_json j;
    j["assetId"] = s.asset_id;
    j["language"] = or_null(s.language);
    j["words"] = s.words;
    j["sentences"] = s.sentences;
    j["silences"] = s.silences;
    j["scenes"] = s.scenes;
    j["silencesDone"] = s.silences_done;
    j["scenesDone"] = s.scenes_done;
    j["rhythmDone"] = s.rhythm_done;
    j["shotsDone"] = s.shots_done;
    return j;
}

}  // namespace zuv::index
