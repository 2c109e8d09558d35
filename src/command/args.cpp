/*
 * Looks up a command's JSON arguments and refuses bad ones with an ArgError. A lookup yields null
 * for an absent key, and the caller decides whether that is an error or an empty optional. An
 * ArgRecord holds pointers to its Args, its key and the JSON value, so all three must outlive it.
 * Its failures go back through Args::fail, the one place here that throws, which puts the argument
 * and the command into the message.
 */
#include "command/command.hpp"

#include "lib/json.hpp"
#include "lib/text.hpp"

namespace zuv::command {

std::string arg_describe(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::string: {
            // Only scalars show their value; lists and objects below are named by kind, so a large
            // argument cannot flood the message.
            return "string \"" + quoted_value(v.get<std::string>(), 40) + "\"";
        }
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::array: return "a list";
        case nlohmann::json::value_t::object: return "an object";
        default: return "a value";
    }
}

// Borrows the call's arguments without copying, so the call must outlive this object. cmd_ is set
// before the body runs, because fail() reads it.
Args::Args(const Call& call) : call_(&call), cmd_(call.cmd()), args_(&call.args()) {
    if (const auto& d = call.duplicate()) fail(d->arg.c_str(), "duplicate field `" + quoted_value(d->field) + "`");
}

// args_ points into this object's own own_, which is why copying is deleted. call_ stays null, so
// channel() refuses here.
Args::Args(std::string cmd, nlohmann::json args) : cmd_(std::move(cmd)), own_(std::move(args)), args_(&own_) {}

const nlohmann::json* Args::find(const char* key) const {
    // Arguments that are not an object count as having no keys: opt() gives nullopt and required()
    // reports a missing key.
    if (!args_->is_object()) return nullptr;
    auto it = args_->find(key);
    return it == args_->end() ? nullptr : &*it;
}

const nlohmann::json& Args::required(const char* key) const {
    const nlohmann::json* v = find(key);
    if (!v) fail(key, "missing required key");
    if (v->is_null()) fail(key, "null where a value is required");
    return *v;
}

void Args::fail(const char* key, const std::string& reason) const {
    // The key and the name may be the page's own (a repeated key's argument, a name of no command).
    throw ArgError("invalid args `" + quoted_value(key) + "` for command `" + quoted_value(cmd_) + "`: " + reason);
}

void Args::type_fail(const char* key, const nlohmann::json& v, const char* expected) const {
    fail(key, "invalid type: " + arg_describe(v) + ", expected " + expected);
}

Channel Args::channel(const char* key) const {
    const nlohmann::json& v = required(key);
    // contains() must come first: operator[] on a const object with an absent key is undefined
    // behaviour.
    std::optional<int64_t> id = v.is_object() && v.contains("channel") ? json_int64(v["channel"]) : std::nullopt;
    if (!id || !call_) type_fail(key, v, "a channel");
    return call_->channel(*id);
}

ArgRecord Args::record(const char* key, const char* what, std::vector<const char*> positional,
                       std::size_t min_positional) const {
    const nlohmann::json& v = required(key);
    return ArgRecord(*this, key, "", v, std::move(positional), min_positional, what);
}

std::vector<ArgRecord> Args::records(const char* key, const char* what, std::vector<const char*> positional) const {
    const nlohmann::json& v = required(key);
    if (!v.is_array()) type_fail(key, v, "a list");
    std::vector<ArgRecord> out;
    std::size_t n = positional.size();
    // Passing n as the minimum means a list element must give every positional name, while
    // record() lets its caller accept fewer. Each record points at its element inside the
    // arguments, not at a copy.
    for (const auto& e : v) out.push_back(ArgRecord(*this, key, "", e, positional, n, what));
    return out;
}

ArgRecord::ArgRecord(const Args& args, const char* key, std::string prefix, const nlohmann::json& v,
                     std::vector<const char*> positional, std::size_t min_positional, const char* what)
        : args_(&args), key_(key), prefix_(std::move(prefix)), v_(&v), names_(std::move(positional)) {
    // Drops the prefix's trailing dot: "fps." gives " for `fps`", and a top-level record adds
    // nothing.
    std::string where = prefix_.empty() ? "" : " for `" + prefix_.substr(0, prefix_.size() - 1) + "`";
    if (v.is_object()) return;
    if (v.is_array() && !names_.empty()) {
        // With three names and a minimum of two, a list of four fails with "a list of 4 values,
        // expected 2 to 3". A record without positional names skips this check, and a list then
        // falls through to the type error.
        if (v.size() < min_positional || v.size() > names_.size())
            fail("invalid length" + where + ": a list of " + std::to_string(v.size()) +
                 (v.size() == 1 ? " value" : " values") + ", expected " +
                 (min_positional == names_.size()
                      ? std::to_string(min_positional)
                      : std::to_string(min_positional) + " to " + std::to_string(names_.size())));
        return;
    }
    fail("invalid type" + where + ": " + arg_describe(v) + ", expected " + what);
}

const nlohmann::json* ArgRecord::find(const char* name) const {
    if (v_->is_object()) {
        auto it = v_->find(name);
        return it == v_->end() ? nullptr : &*it;
    }
    // The list may be shorter than the names, so both bounds are needed. With names num and den,
    // the list [30] finds num, while den reads as absent.
    for (std::size_t i = 0; i < names_.size() && i < v_->size(); ++i)
        if (std::string_view(names_[i]) == name) return &(*v_)[i];
    return nullptr;
}

std::optional<ArgRecord> ArgRecord::opt_record(const char* name, const char* what, std::vector<const char*> positional,
                                               std::size_t min_positional) const {
    const nlohmann::json* v = find(name);
    if (!v || v->is_null()) return std::nullopt;
    // The dot makes nested paths join up: field "fps" at the top gives the prefix "fps.", so its
    // field num is reported as `fps.num`.
    return ArgRecord(*args_, key_, path(name) + ".", *v, std::move(positional), min_positional, what);
}

void ArgRecord::fail(const std::string& reason) const { args_->fail(key_, reason); }

void ArgRecord::type_fail(const char* name, const nlohmann::json& v, const char* expected) const {
    fail("invalid type for `" + path(name) + "`: " + arg_describe(v) + ", expected " + expected);
}

}  // namespace zuv::command
