#include "lib/json.hpp"

#include "lib/text.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

namespace zuv {

namespace {

using json = nlohmann::json;

// A pointer into the text that leaves where the reader has got to: nlohmann's events carry no position, and
// a repeated key or a level too deep is found in an event.
struct Cursor {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    const char** seen = nullptr;

    reference operator*() const { return *p; }
    Cursor& operator++() {
        *seen = ++p;
        return *this;
    }
    Cursor operator++(int) {
        Cursor old = *this;
        ++*this;
        return old;
    }
    bool operator==(const Cursor& o) const { return p == o.p; }
};

// nlohmann's message without its "[json.exception.…] " tag and its own "parse error at line …, column …: ".
std::string reason_of(const std::string& what) {
    std::string r = what;
    if (r.rfind("[json.exception.", 0) == 0) {
        auto close = r.find("] ");
        if (close != std::string::npos) r.erase(0, close + 2);
    }
    if (r.rfind("parse error", 0) == 0) {
        auto colon = r.find(": ");
        if (colon != std::string::npos) r.erase(0, colon + 2);
    }
    return r;
}

// The reason as a message may show it: nlohmann ends a syntax error with the token it was reading ("; last
// read: '…'"), which holds whatever the input held there, megabytes of a string included.
std::string shown_reason(const std::string& reason) {
    constexpr std::string_view kLastRead = "; last read: '";
    size_t at = reason.find(kLastRead);
    if (at == std::string::npos) return quoted_value(reason);
    std::string_view token = std::string_view(reason).substr(at + kLastRead.size());
    if (!token.empty() && token.back() == '\'') token.remove_suffix(1);
    return reason.substr(0, at + kLastRead.size()) + quoted_value(token) + "'";
}

// The events of one value: the depth bound, the repeated-key rule, and the value built in place (or not
// at all, for a check).
class Reader {
public:
    Reader(std::string_view text, json* out, JsonKeys keys, std::string_view under, std::optional<DuplicateKey>* noted)
            : text_(text), keys_(keys), under_(under), noted_(noted) {
        if (out) dom_.emplace(*out, false);
    }

    const char* seen = nullptr;  // where the cursor has got to
    std::optional<AppError> failure;

    bool null() { return !dom_ || dom_->null(); }
    bool boolean(bool v) { return !dom_ || dom_->boolean(v); }
    bool number_integer(json::number_integer_t v) { return !dom_ || dom_->number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return !dom_ || dom_->number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return !dom_ || dom_->number_float(v, s); }
    bool string(json::string_t& v) { return !dom_ || dom_->string(v); }
    bool binary(json::binary_t& v) { return !dom_ || dom_->binary(v); }
    bool start_object(std::size_t n) {
        if (!open(true)) return false;
        return !dom_ || dom_->start_object(n);
    }
    bool key(json::string_t& k) {
        Frame& top = open_.back();
        top.last = k;
        if (!top.keys.insert(k).second && !repeated(k)) return false;
        return !dom_ || dom_->key(k);
    }
    bool end_object() {
        open_.pop_back();
        return !dom_ || dom_->end_object();
    }
    bool start_array(std::size_t n) {
        if (!open(false)) return false;
        return !dom_ || dom_->start_array(n);
    }
    bool end_array() {
        open_.pop_back();
        return !dom_ || dom_->end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string&, const Exception& e) {
        // nlohmann's position counts the characters read, the last one included.
        fail(at > 0 ? at - 1 : 0, shown_reason(reason_of(e.what())));
        return false;
    }

private:
    struct Frame {
        bool object;
        std::set<std::string> keys;  // an array's stays empty
        std::string last;
    };

    std::size_t offset() const { return seen ? static_cast<std::size_t>(seen - text_.data()) : 0; }

    void fail(std::size_t at, const std::string& what) {
        if (!failure) failure = AppError::json(json_position(text_, at) + ": " + what);
    }

    bool open(bool object) {
        if (open_.size() == kJsonMaxDepth) {
            fail(offset() - 1, "more than " + std::to_string(kJsonMaxDepth) + " levels of nesting");
            return false;
        }
        open_.push_back({object, {}, {}});
        return true;
    }

    // A key met again in the same object: fails, or is noted under `under_`, or passes.
    bool repeated(const std::string& k) {
        if (keys_ == JsonKeys::Unique) {
            fail(offset() - 1, "duplicate field `" + quoted_value(k) + "`");
            return false;
        }
        bool in_under = noted_ && open_.size() >= 2 && open_[0].object && open_[0].last == under_ && open_[1].object;
        if (in_under && !*noted_) *noted_ = DuplicateKey{open_[1].last, k};
        return true;
    }

    std::string_view text_;
    JsonKeys keys_;
    std::string_view under_;
    std::optional<DuplicateKey>* noted_;
    std::optional<nlohmann::detail::json_sax_dom_parser<json>> dom_;
    std::vector<Frame> open_;
};

Status read_into(std::string_view text, json* out, JsonKeys keys, std::string_view under,
                 std::optional<DuplicateKey>* noted) {
    // The parser would step over a byte-order mark; only white space may stand around the value.
    if (text.starts_with("\xEF\xBB\xBF"))
        return AppError::json(json_position(text, 0) + ": a byte-order mark before the value");
    Reader reader(text, out, keys, under, noted);
    reader.seen = text.data();
    Cursor begin{text.data(), &reader.seen}, end{text.data() + text.size(), &reader.seen};
    bool ok = json::sax_parse(begin, end, &reader, json::input_format_t::json, true);
    if (ok) return {};
    if (reader.failure) return std::move(*reader.failure);
    return AppError::json(json_position(text, text.size()) + ": not JSON");
}

// Reads the events up to the top-level "id" and "cmd" values, and stops there (or deeper than the bound).
class NamesReader {
public:
    explicit NamesReader(CallNames& out) : out_(out) {}
    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t v) {
        if (depth_ == 1 && key_ == "id") out_.id = v;
        return value();
    }
    bool number_unsigned(json::number_unsigned_t v) {
        if (depth_ == 1 && key_ == "id" && v <= static_cast<json::number_unsigned_t>(INT64_MAX))
            out_.id = static_cast<int64_t>(v);
        return value();
    }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool string(json::string_t& v) {
        if (depth_ == 1 && key_ == "cmd") out_.cmd = v;
        return value();
    }
    bool binary(json::binary_t&) { return value(); }
    bool start_object(std::size_t) { return ++depth_ <= kJsonMaxDepth; }
    bool key(json::string_t& k) {
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool end_object() { return --depth_, value(); }
    bool start_array(std::size_t) { return ++depth_ <= kJsonMaxDepth; }
    bool end_array() { return --depth_, value(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    bool value() {
        if (depth_ == 1) key_.clear();
        return !(out_.id && out_.cmd);
    }
    CallNames& out_;
    std::size_t depth_ = 0;
    std::string key_;
};

}  // namespace

CallNames json_call_names(std::string_view text) {
    CallNames names;
    NamesReader reader(names);
    json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, false);
    return names;
}

std::optional<int64_t> json_int64(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<json::number_unsigned_t>();
        if (u > static_cast<json::number_unsigned_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}

std::string json_position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

Result<nlohmann::json> json_read(std::string_view text, JsonKeys keys) {
    json out;
    ZUV_TRY(read_into(text, &out, keys, {}, nullptr));
    return out;
}

Status json_check(std::string_view text) { return read_into(text, nullptr, JsonKeys::Unique, {}, nullptr); }

Result<nlohmann::json> json_read_noting(std::string_view text, std::string_view under,
                                        std::optional<DuplicateKey>& duplicate) {
    duplicate.reset();
    json out;
    ZUV_TRY(read_into(text, &out, JsonKeys::LastWins, under, &duplicate));
    return out;
}

}  // namespace zuv
