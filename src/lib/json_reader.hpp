// A strict pull reader for JSON that comes from outside the program (a tool's output file, a server's
// answer): one value and nothing but white space after it, no key given twice in any object, integers read
// as integers (a fraction or an exponent is no integer), numbers that do not fit a 64-bit float refused.
// Failures throw JsonReadError, whose text names the problem and where it was found ("... at line 3
// column 14"); callers turn it into the Json kind of AppError.
//
// Usage: the caller walks the document it expects, reading each value with the method of its type and
// skipping what it does not know:
//
//     JsonReader r(text);
//     r.object([&](std::string_view key) {
//         if (key == "name") name = r.string("name");
//         else r.skip();
//     });
//     r.finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zuv {

class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    // An object: each key is handed to on_key, which must read (or skip) its value. A repeated key fails
    // before on_key sees it the second time.
    void object(const std::function<void(std::string_view key)>& on_key, std::string_view what = "");
    // An array: on_item must read (or skip) one value each time it is called.
    void array(const std::function<void()>& on_item, std::string_view what = "");

    // `what` names the value in the error text ("invalid type for `from`: ...").
    std::string string(std::string_view what = "");
    int64_t i64(std::string_view what = "");
    double number(std::string_view what = "");
    bool boolean(std::string_view what = "");
    // True, having consumed it, when the next value is null; false (consuming nothing) otherwise.
    bool null();
    // Reads any value and drops it (repeated keys inside it still fail).
    void skip();
    // Only white space may follow the value.
    void finish();

    // Throws "{message} at line L column C" for the current position.
    [[noreturn]] void fail(const std::string& message) const;
    [[noreturn]] void fail_at(size_t pos, const std::string& message) const;
    size_t position() const { return i_; }

private:
    void ws();
    char peek();  // after white space; '\0' at the end
    void expect(char c);
    [[noreturn]] void type_fail(std::string_view what, const char* expected);
    std::string_view number_token(bool& integral);
    void string_into(std::string& out);
    // The string at the position: a view of the document, or of `scratch` when it holds escapes.
    std::string_view string_view_or(std::string& scratch, bool& escaped);

    std::string_view s_;
    size_t i_ = 0;
    int depth_ = 0;
};

}  // namespace zuv
