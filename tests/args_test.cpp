// Argument errors through the command host: every command words a missing key, a wrong type and a bad
// nested field the same way, and its body never runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "state/state.hpp"
#include "support/command_host.hpp"

using nlohmann::json;
using namespace zuv;

namespace {

// Sends bad argument objects through a CommandHost and compares the whole reply with the wording
// expected. The base requests (prepare_req, and the test's save and op) are valid, and with and
// without turn each into a copy with one key changed or removed, so a row built on them carries a
// single fault. One host over one AppState answers all the rows in turn. The last row sends the
// preparation request unchanged, which moves the complaint on to the missing `onEvent`, so the
// base itself has to stay acceptable, its null `fps` included.
json prepare_req() {
    return json{{"assetId", "a_1"}, {"path", "/x.mp4"}, {"kind", "video"},  {"durationUs", 5},
                {"width", 2},       {"height", 4},      {"hasAudio", true}, {"hdr", false},
                {"vfr", false},     {"fps", nullptr},   {"proxy", "none"}};
}

// Takes the base by value, so a const base such as `save` can serve many rows. A key that is
// absent is added rather than refused: a misspelled key would leave the real field valid, and the
// row would then fail on its expected text.
json with(json base, const char* key, json value) {
    base[key] = std::move(value);
    return base;
}

// Works on its own copy, as with does. Erasing a key that is not there does nothing, so the object
// would come back still valid.
json without(json base, const char* key) {
    base.erase(key);
    return base;
}

}  // namespace

// The rows go from the outside in: first a top-level key, then the entries of the save's `ops`,
// then the fields of `req` down to `fps.den`. A nested fault still names the top-level key first
// and the inner field after it.
TEST(ArgsThroughTheHost, OneWordingForEveryCommand) {
    state::AppState state;
    zuv::testing::CommandHost host(state);
    // The empty `ops` list is valid, so the rows without `version` or with it as a string can only
    // be refused for the version.
    const json save = {{"docJson", "{}"}, {"version", 1}, {"ops", json::array()}};
    // An entry has three fields, which is why the row that gives an entry as the list `["Move",
    // "user"]` expects "a list of 2 values, expected 3".
    const json op = {{"label", "Move"}, {"source", "user"}, {"opsJson", "[]"}};
    struct Case {
        const char* cmd;
        // A brace list made up of pairs that begin with a string becomes a JSON object: `{{"dir",
        // 5}}` is an object with the one key `dir`. Lists are therefore spelled json::array, which
        // also keeps a list of one element from being taken for the element itself.
        json args;
        // The text after "err: ", compared for equality, so backticks and punctuation count too.
        // The limits -1 and 4294967296 (2 to the power of 32) share one wording, "a non-negative
        // integer in range".
        const char* want;
    } cases[] = {
        // a top-level key: missing, null, of the wrong type
        {"project_open", json::object(), "invalid args `dir` for command `project_open`: missing required key"},
        {"project_open",
         {{"dir", 5}},
         "invalid args `dir` for command `project_open`: invalid type: integer `5`, expected a string"},
        {"cancel_job",
         {{"jobId", nullptr}},
         "invalid args `jobId` for command `cancel_job`: null where a value is required"},
        {"set_parallel_jobs",
         {{"count", true}},
         "invalid args `count` for command `set_parallel_jobs`: invalid type: boolean `true`, expected an integer"},
        {"search_moments",
         {{"query", "rain"}, {"limit", -1}},
         "invalid args `limit` for command `search_moments`: invalid type: integer `-1`, expected a non-negative "
         "integer in range"},
        {"search_moments",
         {{"query", "rain"}, {"limit", 4294967296}},
         "invalid args `limit` for command `search_moments`: invalid type: integer `4294967296`, expected a "
         "non-negative integer in range"},
        {"import_media",
         {{"paths", json::array({"/a", 1})}},
         "invalid args `paths` for command `import_media`: invalid type: a list, expected a list of strings"},
        {"rhythm_get",
         {{"assetId", 7}},
         "invalid args `assetId` for command `rhythm_get`: invalid type: integer `7`, expected a string"},
        // the save's operation log: the list, its entries and their fields
        {"project_save", without(save, "version"),
         "invalid args `version` for command `project_save`: missing required key"},
        {"project_save", with(save, "version", "1"),
         "invalid args `version` for command `project_save`: invalid type: string \"1\", expected an integer"},
        {"project_save", with(save, "ops", "x"),
         "invalid args `ops` for command `project_save`: invalid type: string \"x\", expected a list"},
        {"project_save", with(save, "ops", json::array({without(op, "source")})),
         "invalid args `ops` for command `project_save`: missing field `source`"},
        {"project_save", with(save, "ops", json::array({with(op, "label", 1)})),
         "invalid args `ops` for command `project_save`: invalid type for `label`: integer `1`, expected a string"},
        {"project_save", with(save, "ops", json::array({json::array({"Move", "user"})})),
         "invalid args `ops` for command `project_save`: invalid length: a list of 2 values, expected 3"},
        {"project_save", with(save, "ops", json::array({5})),
         "invalid args `ops` for command `project_save`: invalid type: integer `5`, expected an operation log entry"},
        // the preparation request and its frame rate
        {"prepare_asset", json::object(), "invalid args `req` for command `prepare_asset`: missing required key"},
        {"prepare_asset",
         {{"req", 5}},
         "invalid args `req` for command `prepare_asset`: invalid type: integer `5`, expected a preparation request"},
        {"prepare_asset",
         {{"req", without(prepare_req(), "path")}},
         "invalid args `req` for command `prepare_asset`: missing field `path`"},
        {"prepare_asset",
         {{"req", with(prepare_req(), "width", "2")}},
         "invalid args `req` for command `prepare_asset`: invalid type for `width`: string \"2\", expected an integer"},
        {"prepare_asset",
         {{"req", with(prepare_req(), "height", -4)}},
         "invalid args `req` for command `prepare_asset`: invalid type for `height`: integer `-4`, expected a "
         "non-negative integer in range"},
        {"prepare_asset",
         {{"req", with(prepare_req(), "fps", {{"num", 30}})}},
         "invalid args `req` for command `prepare_asset`: missing field `fps.den`"},
        {"prepare_asset",
         {{"req", with(prepare_req(), "fps", json::array({30}))}},
         "invalid args `req` for command `prepare_asset`: invalid length for `fps`: a list of 1 value, expected 2"},
        {"prepare_asset",
         {{"req", with(prepare_req(), "fps", "30")}},
         "invalid args `req` for command `prepare_asset`: invalid type for `fps`: string \"30\", expected a frame "
         "rate"},
        {"prepare_asset",
         {{"req", json::array({"a_1", "/x.mp4"})}},
         "invalid args `req` for command `prepare_asset`: invalid length: a list of 2 values, expected 11 to 13"},
        {"prepare_asset",
         {{"req", prepare_req()}},
         "invalid args `onEvent` for command `prepare_asset`: missing required key"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every row whose wording
    // differs; the command and its arguments are printed because the rows have no names.
    for (const Case& c : cases)
        EXPECT_EQ(host.reply(c.cmd, c.args), std::string("err: ") + c.want) << c.cmd << " " << c.args;
}
