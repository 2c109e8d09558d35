// Text helpers shared by the backend.
#pragma once

#include <string>
#include <string_view>

namespace zuv {

// Bytes that are not valid UTF-8 (overlong forms and surrogates included) become U+FFFD.
std::string utf8_lossy(std::string_view in);

// The text without leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view s);

}  // namespace zuv
