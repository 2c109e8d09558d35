/*
 * Reads JSON text into account, session, token and error records, and writes accounts, sessions
 * and statuses back as JSON. Each reader goes through read_record, which parses the text, checks
 * that the top is an object and hands a Shape to a function that takes the fields one by one. The
 * first missing or mistyped field ends the read with an error naming its path; keys that are not
 * asked for are ignored. The writers use ordered JSON, so keys keep the order in which they are
 * set.
 */
#include "auth/records.hpp"

#include "lib/json.hpp"

using nlohmann::json;

namespace zuv::auth {

namespace {

// The shape of a record inside a document already read; `at` is the path of the record ("" at the top,
// "user." inside the token answer).
struct Shape {
    // A reference into the parsed document, which must outlive the Shape; read_record keeps the
    // document alive until its function returns.
    const json& v;
    std::string at;

    AppError fault(const std::string& what) const { return AppError::json(what); }

    Status object(const char* what) const {
        if (!v.is_object()) return fault("expected " + std::string(what) + (at.empty() ? "" : " at `" + at + "`"));
        return {};
    }
    // The pointer leads into the document. A null member is still found, so callers tell absent
    // from null themselves.
    const json* find(const char* key) const {
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    }
    // Only presence and type are checked: an empty string passes.
    Result<std::string> text(const char* key) const {
        const json* m = find(key);
        if (!m) return fault("missing field `" + at + key + "`");
        if (!m->is_string()) return fault("invalid type for `" + at + key + "`, expected a string");
        return m->get<std::string>();
    }
    // Absent or null: none.
    Result<std::optional<std::string>> optional_text(const char* key) const {
        const json* m = find(key);
        if (!m || m->is_null()) return std::optional<std::string>();
        if (!m->is_string()) return fault("invalid type for `" + at + key + "`, expected a string or null");
        return std::optional<std::string>(m->get<std::string>());
    }
    Result<uint64_t> unsigned_integer(const char* key) const {
        const json* m = find(key);
        if (!m) return fault("missing field `" + at + key + "`");
        // A negative number reads as a signed integer, a fraction as a float: both are refused.
        if (!m->is_number_unsigned()) return fault("invalid type for `" + at + key + "`, expected an unsigned integer");
        return m->get<uint64_t>();
    }
    // at() throws on a missing key, so account_member calls find first. From the top, "user" gives
    // the prefix "user.", and a missing id is then reported as `user.id`.
    Shape member(const char* key) const { return Shape{v.at(key), at + key + "."}; }
};

Result<Account> account_of(const Shape& s) {
    ZUV_TRY(s.object("an account object"));
    Account a;
    ZUV_ASSIGN(a.id, s.text("id"));
    ZUV_ASSIGN(a.name, s.text("name"));
    ZUV_ASSIGN(a.email, s.text("email"));
    ZUV_ASSIGN(a.image, s.optional_text("image"));
    return a;
}

// A member that is present but null gets past this test and is refused by account_of as not an
// object.
Result<Account> account_member(const Shape& s, const char* key) {
    if (!s.find(key)) return s.fault("missing field `" + s.at + key + "`");
    return account_of(s.member(key));
}

}  // namespace

// Cuts at a character boundary: while the first byte left out is a UTF-8 continuation byte, the
// cut moves back. If it would fall between the two bytes of "é", the whole letter goes. The
// ellipsis adds 3 bytes beyond kShownTextMax.
std::string shown_text(std::string_view text) {
    if (text.size() <= kShownTextMax) return std::string(text);
    size_t cut = kShownTextMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

// One whole document holding one record: read, checked to be an object, and handed to `f`.
template <class F>
auto read_record(std::string_view text, const char* what, F f) -> decltype(f(std::declval<const Shape&>())) {
    ZUV_ASSIGN(json doc, json_read(text));
    Shape s{doc, ""};
    ZUV_TRY(s.object(what));
    return f(s);
}

Result<Account> account_read(std::string_view text) {
    return read_record(text, "an account object", [](const Shape& s) { return account_of(s); });
}

Result<Stored> stored_read(std::string_view text) {
    return read_record(text, "a session object", [](const Shape& s) -> Result<Stored> {
        Stored out;
        ZUV_ASSIGN(out.refresh_token, s.text("refresh_token"));
        ZUV_ASSIGN(out.account, account_member(s, "account"));
        return out;
    });
}

Result<TokenResponse> token_response_read(std::string_view text) {
    return read_record(text, "a token object", [](const Shape& s) -> Result<TokenResponse> {
        TokenResponse out;
        ZUV_ASSIGN(out.access_token, s.text("access_token"));
        ZUV_ASSIGN(out.expires_in, s.unsigned_integer("expires_in"));
        ZUV_ASSIGN(out.refresh_token, s.text("refresh_token"));
        ZUV_ASSIGN(out.user, account_member(s, "user"));
        return out;
    });
}

Result<OAuthError> oauth_error_read(std::string_view text) {
    return read_record(text, "an error object", [](const Shape& s) -> Result<OAuthError> {
        OAuthError out;
        ZUV_ASSIGN(out.error, s.text("error"));
        ZUV_ASSIGN(out.error_description, s.optional_text("error_description"));
        return out;
    });
}

nlohmann::ordered_json to_json(const Account& a) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = a.id;
    o["name"] = a.name;
    o["email"] = a.email;
    o["image"] = a.image ? nlohmann::ordered_json(*a.image) : nlohmann::ordered_json(nullptr);
    return o;
}

// Holds the refresh token in clear. The keys must stay those that stored_read asks for, or saved
// sessions can no longer be read.
nlohmann::ordered_json to_json(const Stored& s) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["refresh_token"] = s.refresh_token;
    o["account"] = to_json(s.account);
    return o;
}

std::string stored_text(const Stored& s) {
    // With `replace`, bytes that are not UTF-8 become U+FFFD; the default handler would throw on
    // them. The indent of -1 keeps the text on one line.
    return to_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// `account` and `message` are written even when there is none, as null, so the reader finds the
// same three keys each time.
nlohmann::ordered_json to_json(const AuthStatus& s) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["signedIn"] = s.signed_in;
    o["account"] = s.account ? to_json(*s.account) : nlohmann::ordered_json(nullptr);
    o["message"] = s.message ? nlohmann::ordered_json(*s.message) : nlohmann::ordered_json(nullptr);
    return o;
}

}  // namespace zuv::auth
