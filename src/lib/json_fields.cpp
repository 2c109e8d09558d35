/*
 * Checks the type of an already parsed JSON value before taking it out, since nlohmann's get would
 * throw on a mismatch. A wrong type becomes an error that names the key, the type found and the
 * type expected.
 */
#include "lib/json_fields.hpp"

namespace zuv {

namespace {

AppError wrong_type(const nlohmann::json& v, const char* key, const char* expected) {
    return app_error_message(std::string("invalid type for `") + key + "`: " + json_type_name(v) + ", expected " +
                             expected);
}

}  // namespace

std::string json_type_name(const nlohmann::json& v) {
    using nlohmann::json;
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "a list";
        case json::value_t::object: return "an object";
        case json::value_t::number_float: return "a floating point number";
        // nlohmann keeps signed and unsigned integers as two types, so both -3 and 3 end up here.
        default: return "an integer";
    }
}

Result<std::string> json_field_text(const nlohmann::json& v, const char* key) {
    if (!v.is_string()) return wrong_type(v, key, "a string");
    return v.get<std::string>();
}

Result<bool> json_field_bool(const nlohmann::json& v, const char* key) {
    if (!v.is_boolean()) return wrong_type(v, key, "a boolean");
    return v.get<bool>();
}

}  // namespace zuv
