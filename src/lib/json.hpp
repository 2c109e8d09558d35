// The one reader for JSON the program takes in: the bridge's messages, settings, documents, chats and notes,
// the recent list, tool reports. Every failure is an AppError of the Json kind ("bad JSON: …") whose text
// names the line and column: "line L, column C: what is wrong".
//
// One value, white space around it and nothing else: a byte-order mark and text after the value fail.
// At most kJsonMaxDepth levels of arrays and objects. Integers stay integers (signed or unsigned 64-bit); a
// number beyond the double range fails. Invalid UTF-8 in a string fails. Values are never copied: the
// reader builds the one value in place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace zuv {

inline constexpr std::size_t kJsonMaxDepth = 128;

// What happens to a key given twice in one object.
enum class JsonKeys {
    Unique,    // fails: "duplicate field `key`"
    LastWins,  // the later value replaces the earlier one (reports written by other programs)
};

// A key given twice in one object under the bridge's `args`: `arg` is the top-level argument that holds it
// (the key itself when the duplicate is at the top level of `args`), `field` the repeated key.
struct DuplicateKey {
    std::string arg;
    std::string field;
};

Result<nlohmann::json> json_read(std::string_view text, JsonKeys keys = JsonKeys::Unique);

// The same rules as json_read(text, Unique) without keeping the value.
Status json_check(std::string_view text);

// json_read with repeated keys allowed (the later wins), except that the first one found under the top-level
// key `under` is noted in `duplicate` for the caller to refuse in its own words.
Result<nlohmann::json> json_read_noting(std::string_view text, std::string_view under,
                                        std::optional<DuplicateKey>& duplicate);

// The top-level "id" (an integer) and "cmd" (a text) of a message, read only as far as needed: a call whose
// message cannot be read as a whole (too deep, not JSON further on) is still answered when it can be named.
struct CallNames {
    std::optional<int64_t> id;
    std::optional<std::string> cmd;
};
CallNames json_call_names(std::string_view text);

// The value as a signed 64-bit integer (the range of the bridge's call and channel ids); nullopt for anything
// else, an unsigned integer past that range included, which a plain get<int64_t>() would wrap (2^64-1 as -1).
std::optional<int64_t> json_int64(const nlohmann::json& v);

// "line L, column C" of a byte offset: lines counted from 1 at each "\n", columns in bytes from 1.
std::string json_position(std::string_view text, std::size_t offset);

}  // namespace zuv
