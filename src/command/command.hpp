// What every command handler sees: the injected state, its call, and typed access to its arguments.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "command/call.hpp"
#include "command/host.hpp"
#include "lib/result.hpp"

namespace zuv::state {
struct AppState;
struct MotionJobs;
struct AuthState;
}  // namespace zuv::state
namespace zuv::system {
struct SystemMonitor;
}  // namespace zuv::system

namespace zuv::command {

// The managed state and the application handle, injected into every handler by type.
struct Ctx {
    Host& app;
    state::AppState& state;
    state::MotionJobs& jobs;
    system::SystemMonitor& monitor;
    state::AuthState& auth;
};

// A successful answer: a JSON value (sorted keys), a JSON value whose objects keep their keys in the order
// they were written, or raw bytes (file contents).
using Reply = std::variant<nlohmann::json, nlohmann::ordered_json, Bytes>;

// A required argument that is missing, null or of the wrong type, or arguments with a repeated key; the
// body never runs.
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Args;

// How a value of the arguments is converted to T; `wrong(expected)` throws the type error.
template <class T, class Wrong>
T arg_convert(const nlohmann::json& v, Wrong&& wrong) {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return v;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) wrong("a string");
        return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) wrong("a boolean");
        return v.get<bool>();
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) wrong("a number");
        return v.get<T>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!v.is_number_integer()) wrong("an integer");
        // Out of the type's range is a wrong value, never a silently wrapped one.
        bool fits;
        if (v.is_number_unsigned())
            fits = v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
        else {
            int64_t n = v.get<int64_t>();
            if constexpr (std::is_unsigned_v<T>)
                fits = n >= 0 && static_cast<uint64_t>(n) <= static_cast<uint64_t>(std::numeric_limits<T>::max());
            else
                fits = n >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                       n <= static_cast<int64_t>(std::numeric_limits<T>::max());
        }
        if (!fits) wrong(std::is_unsigned_v<T> ? "a non-negative integer in range" : "an integer in range");
        return v.get<T>();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        if (!v.is_array()) wrong("a list of strings");
        std::vector<std::string> out;
        for (auto& e : v) {
            if (!e.is_string()) wrong("a list of strings");
            out.push_back(e.get<std::string>());
        }
        return out;
    } else {
        static_assert(sizeof(T) == 0, "no conversion for this argument type");
    }
}

// A value inside an argument read as a record: its fields by name from an object or, when the record has
// positional names and the value is a list, by position. Errors name the argument and the field's path:
// "missing field `fps.num`", "invalid type for `width`: string \"a\", expected an integer".
class ArgRecord {
public:
    // A required field: absent → "missing field", null or the wrong type → "invalid type for".
    template <class T>
    T req(const char* name) const {
        const nlohmann::json* v = find(name);
        if (!v) fail("missing field `" + path(name) + "`");
        return convert<T>(name, *v);
    }

    // Absent or null: nullopt.
    template <class T>
    std::optional<T> opt(const char* name) const {
        const nlohmann::json* v = find(name);
        if (!v || v->is_null()) return std::nullopt;
        return convert<T>(name, *v);
    }

    // A field that is itself a record (absent or null: nullopt).
    std::optional<ArgRecord> opt_record(const char* name, const char* what, std::vector<const char*> positional = {},
                                        std::size_t min_positional = 0) const;

    const nlohmann::json& value() const { return *v_; }
    [[noreturn]] void fail(const std::string& reason) const;

private:
    friend class Args;
    ArgRecord(const Args& args, const char* key, std::string prefix, const nlohmann::json& v,
              std::vector<const char*> positional, std::size_t min_positional, const char* what);
    const nlohmann::json* find(const char* name) const;
    std::string path(const char* name) const { return prefix_ + name; }
    [[noreturn]] void type_fail(const char* name, const nlohmann::json& v, const char* expected) const;
    template <class T>
    T convert(const char* name, const nlohmann::json& v) const {
        return arg_convert<T>(v, [&](const char* expected) { type_fail(name, v, expected); });
    }

    const Args* args_;
    const char* key_;
    std::string prefix_;
    const nlohmann::json* v_;
    std::vector<const char*> names_;
};

// The one decoder of a command's arguments. Every error is an ArgError worded
// "invalid args `<key>` for command `<cmd>`: <reason>".
class Args {
public:
    // Arguments in which the page's message repeated a key are unreadable: ArgError naming the argument
    // that holds the repeated key.
    Args(const Call& call);
    // Arguments that did not come in a call (tests, a command's own use).
    Args(std::string cmd, nlohmann::json args);
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    // The value under `key`, converted; throws ArgError naming the key and the command.
    template <class T>
    T req(const char* key) const {
        return convert<T>(key, required(key));
    }

    // Absent or null: nullopt. Present with the wrong type: ArgError.
    template <class T>
    std::optional<T> opt(const char* key) const {
        const nlohmann::json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return convert<T>(key, *v);
    }

    // The argument as a record (`what` names it in a type error: "expected <what>"). With positional
    // names, a list of min_positional to all of them is read by position.
    ArgRecord record(const char* key, const char* what, std::vector<const char*> positional = {},
                     std::size_t min_positional = 0) const;
    // The argument as a list of records.
    std::vector<ArgRecord> records(const char* key, const char* what, std::vector<const char*> positional = {}) const;

    // A channel handle created by the page: {"channel": N}.
    Channel channel(const char* key) const;

    const std::string& cmd() const { return cmd_; }

    // Any other refusal of an argument's value, in the same words.
    [[noreturn]] void fail(const char* key, const std::string& reason) const;

private:
    friend class ArgRecord;
    const nlohmann::json* find(const char* key) const;
    const nlohmann::json& required(const char* key) const;
    [[noreturn]] void type_fail(const char* key, const nlohmann::json& v, const char* expected) const;
    template <class T>
    T convert(const char* key, const nlohmann::json& v) const {
        return arg_convert<T>(v, [&](const char* expected) { type_fail(key, v, expected); });
    }

    const Call* call_ = nullptr;
    std::string cmd_;
    nlohmann::json own_;
    const nlohmann::json* args_;
};

// How a JSON value is named in a type error: integer `5`, string "yes", a list…
std::string arg_describe(const nlohmann::json& v);

using Handler = boost::asio::awaitable<Result<Reply>> (*)(Ctx&, Call&, const Args&);

// The answer of a command that has nothing to say.
inline Result<Reply> null_reply() { return Reply(nlohmann::json(nullptr)); }
inline Result<Reply> json_reply(nlohmann::json v) { return Reply(std::move(v)); }
inline Result<Reply> ordered_reply(nlohmann::ordered_json v) { return Reply(std::move(v)); }

}  // namespace zuv::command
