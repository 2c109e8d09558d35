// The fields of a request object the page sent, read one by one with the reason a wrong one is refused
// ("invalid type for `gpu`: a string, expected a boolean").
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace zuv {

// "null", "a boolean", "a string", "a list", "an object", "a floating point number" or "an integer".
std::string json_type_name(const nlohmann::json& v);

// The value as a text or a boolean; otherwise a Message naming the key, what it is and what was expected.
Result<std::string> json_field_text(const nlohmann::json& v, const char* key);
Result<bool> json_field_bool(const nlohmann::json& v, const char* key);

}  // namespace zuv
