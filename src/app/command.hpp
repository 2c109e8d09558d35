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

#include "lib/result.hpp"
#include "shell/call.hpp"

namespace zuv {

struct AppState;
struct MotionJobs;
struct SystemMonitor;
struct AuthState;
namespace shell {
class App;
}

namespace app {

// The managed state and the application handle, injected into every handler by type.
struct Ctx {
    shell::App& app;
    AppState& state;
    MotionJobs& jobs;
    SystemMonitor& monitor;
    AuthState& auth;
};

// A successful answer: a JSON value (sorted keys), a JSON value whose objects keep their keys in the order
// they were written, or raw bytes (file contents).
using Reply = std::variant<nlohmann::json, nlohmann::ordered_json, shell::Bytes>;

// A required argument that is missing, null or of the wrong type, or arguments with a repeated key; the
// body never runs.
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Args {
public:
    // Arguments in which the page's message repeated a key are unreadable: ArgError naming the argument
    // that holds the repeated key.
    Args(const shell::Call& call) : call_(call) {
        if (const auto& d = call.duplicate()) fail(d->arg.c_str(), "duplicate field `" + d->field + "`");
    }

    // The value under `key`, converted; throws ArgError naming the key and the command.
    template <class T>
    T req(const char* key) const {
        const nlohmann::json* v = find(key);
        if (!v) fail(key, "missing required key");
        if (v->is_null()) fail(key, "null where a value is required");
        return convert<T>(key, *v);
    }

    // Absent or null: nullopt. Present with the wrong type: ArgError.
    template <class T>
    std::optional<T> opt(const char* key) const {
        const nlohmann::json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return convert<T>(key, *v);
    }

    // A channel handle created by the page: {"channel": N}.
    shell::Channel channel(const char* key) const;

    const shell::Call& call() const { return call_; }

private:
    const nlohmann::json* find(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& reason) const;
    [[noreturn]] void type_fail(const char* key, const nlohmann::json& v, const char* expected) const;

    template <class T>
    T convert(const char* key, const nlohmann::json& v) const {
        if constexpr (std::is_same_v<T, nlohmann::json>) {
            return v;
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string()) type_fail(key, v, "a string");
            return v.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) type_fail(key, v, "a boolean");
            return v.get<bool>();
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!v.is_number()) type_fail(key, v, "a number");
            return v.get<T>();
        } else if constexpr (std::is_integral_v<T>) {
            if (!v.is_number_integer()) type_fail(key, v, "an integer");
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
            if (!fits)
                type_fail(key, v, std::is_unsigned_v<T> ? "a non-negative integer in range" : "an integer in range");
            return v.get<T>();
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            if (!v.is_array()) type_fail(key, v, "a list of strings");
            std::vector<std::string> out;
            for (auto& e : v) {
                if (!e.is_string()) type_fail(key, v, "a list of strings");
                out.push_back(e.get<std::string>());
            }
            return out;
        } else {
            static_assert(sizeof(T) == 0, "no conversion for this argument type");
        }
    }

    const shell::Call& call_;
};

using Handler = boost::asio::awaitable<Result<Reply>> (*)(Ctx&, shell::Call&, const Args&);

// The answer of a command that has nothing to say.
inline Result<Reply> null_reply() { return Reply(nlohmann::json(nullptr)); }
inline Result<Reply> json_reply(nlohmann::json v) { return Reply(std::move(v)); }
inline Result<Reply> ordered_reply(nlohmann::ordered_json v) { return Reply(std::move(v)); }

}  // namespace app
}  // namespace zuv
