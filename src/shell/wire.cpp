#include "shell/wire.hpp"

#include <cstring>
#include <set>
#include <vector>

namespace zuv::shell {

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

namespace {

// Builds the value as the plain parser would and notes, on the way, the first key repeated in an object
// under the message's "args". A reader of events rather than a parser callback: the callback form revisits
// the siblings of every closed object, which is quadratic in a long list of objects.
class NotingReader {
public:
    using json = nlohmann::json;
    NotingReader(json& out, std::optional<DuplicateKey>& duplicate) : dom_(out, false), duplicate_(duplicate) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
    bool string(json::string_t& v) { return dom_.string(v); }
    bool binary(json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) {
        open_.push_back({true, {}, {}});
        return dom_.start_object(n);
    }
    bool key(json::string_t& k) {
        if (!open_.empty()) {
            Frame& top = open_.back();
            top.last = k;
            bool repeated = !top.keys.insert(k).second;
            // One frame per open object or array; the first is the message itself, the second (when the
            // message's "args" is an object) the arguments.
            bool in_args = open_.size() >= 2 && open_[0].object && open_[0].last == "args" && open_[1].object;
            if (repeated && in_args && !duplicate_) duplicate_ = DuplicateKey{open_[1].last, k};
        }
        return dom_.key(k);
    }
    bool end_object() {
        if (!open_.empty()) open_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        open_.push_back({false, {}, {}});
        return dom_.start_array(n);
    }
    bool end_array() {
        if (!open_.empty()) open_.pop_back();
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
        return dom_.parse_error(at, token, e);
    }

private:
    struct Frame {
        bool object;
        std::set<std::string> keys;
        std::string last;
    };
    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::optional<DuplicateKey>& duplicate_;
    std::vector<Frame> open_;
};

}  // namespace

nlohmann::json parse_message(const char* begin, const char* end, std::optional<DuplicateKey>& duplicate) {
    duplicate.reset();
    nlohmann::json out;
    NotingReader reader(out, duplicate);
    if (!nlohmann::json::sax_parse(begin, end, &reader, nlohmann::json::input_format_t::json, true))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return out;
}

Bytes frame_binary(const std::string& header, const Bytes& body) {
    Bytes out(4 + header.size() + body.size());
    uint32_t n = static_cast<uint32_t>(header.size());
    out[0] = n & 0xff;
    out[1] = (n >> 8) & 0xff;
    out[2] = (n >> 16) & 0xff;
    out[3] = (n >> 24) & 0xff;
    std::memcpy(out.data() + 4, header.data(), header.size());
    if (!body.empty()) std::memcpy(out.data() + 4 + header.size(), body.data(), body.size());
    return out;
}

bool parse_binary(const uint8_t* data, size_t size, nlohmann::json& header, Bytes& body,
                  std::optional<DuplicateKey>& duplicate) {
    if (size < 4) return false;
    uint32_t n = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    if (n > size - 4) return false;
    const char* text = reinterpret_cast<const char*>(data + 4);
    header = parse_message(text, text + n, duplicate);
    if (header.is_discarded() || !header.is_object()) return false;
    body.assign(data + 4 + n, data + size);
    return true;
}

}  // namespace zuv::shell
