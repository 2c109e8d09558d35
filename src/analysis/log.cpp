/*
 * Cuts a log into lines and picks keyed values, tokens and numbers out of them. The line and key
 * functions answer views into the caller's text, so that text must outlive the results, while
 * parse_double yields a value of its own. key_token starts from key_value and so stops at a
 * repeated key as well. A missing key or a malformed number gives nullopt, not an exception.
 */
#include "analysis/log.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zuv::analysis {

std::vector<std::string_view> log_lines(std::string_view log) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < log.size()) {
        // A final newline opens no extra line, but blank lines between others are kept: "a\r\n\nb"
        // gives "a", "" and "b". An empty log gives no lines.
        std::size_t nl = log.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back(log.substr(pos));
            break;
        }
        std::string_view line = log.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = nl + 1;
    }
    return lines;
}

namespace {

// Length of the white-space character at the start of s (0 when there is none).
std::size_t space_at(std::string_view s) {
    char32_t cp = 0;
    std::size_t n = utf8_decode(s, 0, cp);
    return n > 0 && is_white_space(cp) ? n : 0;
}

}  // namespace

std::string_view trim(std::string_view text) { return trim_white_space(text); }

std::optional<double> parse_double(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
        // from_chars takes its own minus sign only; a second sign is not a number
        if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Tested before ec, because from_chars moves end past a number even when it is out of range:
    // "1e999x" is refused here, while "1e999" goes on to become infinity. Text that is no number
    // leaves end at its start and is refused here too.
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // From_chars leaves v untouched on range errors: too large is infinite, too small is zero.
        std::string s(text);
        v = std::strtod(s.c_str(), nullptr);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

std::optional<std::string_view> key_value(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    // With the key "k=", the line "k=1k=2" gives "1".
    const std::size_t again = rest.find(key);
    if (again != std::string_view::npos) rest = rest.substr(0, again);
    return rest;
}

std::optional<std::string_view> key_token(std::string_view line, std::string_view key) {
    const auto value = key_value(line, key);
    if (!value) return std::nullopt;
    std::string_view rest = *value;
    while (std::size_t n = space_at(rest)) rest.remove_prefix(n);
    std::size_t len = 0;
    while (len < rest.size() && space_at(rest.substr(len)) == 0) ++len;
    if (len == 0) return std::nullopt;
    return rest.substr(0, len);
}

}  // namespace zuv::analysis
