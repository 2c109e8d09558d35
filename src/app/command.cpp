/*
 * Looks up a call's arguments and words the errors for those that do not fit. The typed getters
 * and channel() go through find, and each mismatch ends in fail, which throws an ArgError carrying
 * the key and the command's name. A number 5 where text is wanted reads "invalid type: integer
 * `5`, expected a string".
 */
#include "app/command.hpp"

namespace zuv::app {

namespace {

std::string describe(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::string: {
            std::string s = v.get<std::string>();
            if (s.size() > 40) s = s.substr(0, 40) + "…";
            return "string \"" + s + "\"";
        }
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::array: return "a list";
        case nlohmann::json::value_t::object: return "an object";
        default: return "a value";
    }
}

}  // namespace

// Arguments that are not an object count as having no keys. A key holding null is still found, so
// callers must test for null themselves.
const nlohmann::json* Args::find(const char* key) const {
    const auto& a = call_.args();
    if (!a.is_object()) return nullptr;
    auto it = a.find(key);
    return it == a.end() ? nullptr : &*it;
}

void Args::fail(const char* key, const std::string& reason) const {
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + call_.cmd() + "`: " + reason);
}

void Args::type_fail(const char* key, const nlohmann::json& v, const char* expected) const {
    fail(key, "invalid type: " + describe(v) + ", expected " + expected);
}

shell::Channel Args::channel(const char* key) const {
    const nlohmann::json* v = find(key);
    if (!v) fail(key, "missing required key");
    if (v->is_null()) fail(key, "null where a value is required");
    // The order matters: operator[] on a const object needs the key to exist, so contains comes
    // first. {"channel": 7} passes, {"channel": "7"} does not.
    if (!v->is_object() || !v->contains("channel") || !(*v)["channel"].is_number_integer())
        type_fail(key, *v, "a channel");
    return call_.channel((*v)["channel"].get<int64_t>());
}

}  // namespace zuv::app
