/*
 * Turns a request path into an embedded file's bytes and content type. The path is normalised to a
 * few candidate keys, each is looked up in a perfect-hash table, and the record found is
 * brotli-decoded, either whole or just far enough to recognise its type. Table building and lookup
 * share the same hash and slot formula, so changing either one makes every table generated before
 * the change unreadable. Nothing here keeps state between calls: results depend on the table
 * passed in, whose bytes must stay alive while views of them are in use.
 */
#include "config/assets.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>

#include <brotli/decode.h>

#include "config/siphash.hpp"

namespace zuv::config {
namespace {

// `g` chooses the bucket; `f1` and `f2` are combined with that bucket's displacement pair to give
// the slot.
struct KeyHash {
    uint32_t g, f1, f2;
};

KeyHash hash_key_parts(uint64_t hash_key, std::string_view key) {
    // The first argument stays zero, so `hash_key` alone changes the hash of a given key between
    // attempts. Three 32-bit quarters of the result are used and the upper half of `h2` is
    // dropped.
    const SipHash128 h = siphash13_128(0, hash_key, key);
    return {uint32_t(h.h1 >> 32), uint32_t(h.h1), uint32_t(h.h2)};
}

// Unsigned 32-bit arithmetic wraps, which is the modulo 2^32 the slot formula asks for.
size_t displace(uint32_t f1, uint32_t f2, uint32_t d1, uint32_t d2, size_t slots) {
    // Before the modulo, `d2` shifts all keys of a bucket by the same amount, while `d1` changes
    // their distances through `f1`. With f1=7, f2=3, d1=2, d2=1 and 5 slots: 1 + 14 + 3 = 18, slot
    // 3.
    const uint32_t mixed = d2 + f1 * d1 + f2;
    return size_t(mixed) % slots;
}

// Keys per bucket on average: small buckets find free slots quickly, and the pairs stay few.
constexpr size_t kBucketLoad = 5;
// Bounds the search: a failing hash key can cost n * n displacement pairs for the bucket that gets
// stuck.
constexpr int kMaxHashKeyAttempts = 1000;

// Advances `state` and returns a mixed copy of it. The mixing steps are invertible, so different
// states give different results and the search does not try a hash key twice.
uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// One attempt with a given hash key; nothing when some bucket finds no free slots.
std::optional<PerfectHashLayout> try_layout(std::span<const std::string> keys, uint64_t hash_key) {
    const size_t n = keys.size();
    // Division rounded up, so a remainder gets its own bucket: 10 keys give 2 buckets, 11 give 3.
    const size_t bucket_count = (n + kBucketLoad - 1) / kBucketLoad;
    std::vector<KeyHash> hashes(n);
    std::vector<std::vector<size_t>> buckets(bucket_count);
    for (size_t i = 0; i < n; ++i) {
        hashes[i] = hash_key_parts(hash_key, keys[i]);
        buckets[hashes[i].g % bucket_count].push_back(i);
    }
    // Largest buckets first, while most slots are still free.
    std::vector<size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), size_t{0});
    // The stable sort keeps buckets of equal size in index order, so the layout does not depend on
    // how a library orders ties.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHashLayout layout;
    layout.key = hash_key;
    layout.disps.assign(bucket_count, {0, 0});
    layout.slot_of.assign(n, 0);
    // There are exactly as many slots as keys, so a finished layout leaves no slot empty.
    std::vector<bool> taken(n, false);
    // Slots tried for the current pair; stamped with a counter so it need not be cleared between pairs.
    std::vector<uint64_t> tried(n, 0);
    uint64_t stamp = 0;
    std::vector<size_t> slots;

    for (size_t b : order) {
        const auto& members = buckets[b];
        // An empty bucket keeps the pair {0, 0}. An unknown key may still land there at lookup,
        // and the key comparison in perfect_hash_index turns it away.
        if (members.empty()) continue;
        bool placed = false;
        for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                // Incremented before use, so the zeros that `tried` starts with never equal a live
                // stamp.
                ++stamp;
                slots.clear();
                bool ok = true;
                for (size_t i : members) {
                    const size_t s = displace(hashes[i].f1, hashes[i].f2, d1, d2, n);
                    // `taken` catches clashes with buckets placed earlier, `tried` catches two
                    // keys of this bucket meeting in one slot under the same pair.
                    if (taken[s] || tried[s] == stamp) {
                        ok = false;
                        break;
                    }
                    tried[s] = stamp;
                    slots.push_back(s);
                }
                if (!ok) continue;
                // Slots are claimed only after every member fits, so a failed pair leaves nothing
                // to undo. `slots` was filled in member order, which makes index k name the same
                // key in both lists.
                for (size_t k = 0; k < members.size(); ++k) {
                    taken[slots[k]] = true;
                    layout.slot_of[members[k]] = slots[k];
                }
                layout.disps[b] = {d1, d2};
                placed = true;
            }
        }
        // One stuck bucket gives up the whole hash key; perfect_hash_build then starts over with
        // the next one.
        if (!placed) return std::nullopt;
    }
    return layout;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A plus sign is not turned into a
// space.
std::string percent_decode(std::string_view in) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the input: in "a%4" the test is 3 < 3, so the percent sign
        // is copied as it is.
        if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
            out.push_back(char(hex(in[i + 1]) * 16 + hex(in[i + 2])));
            // Together with the loop's own step this passes over all three characters of the
            // escape.
            i += 2;
        } else {
            out.push_back(in[i]);  // a lone or malformed escape stays as written
        }
    }
    return out;
}

// Only `bytes` is folded to lower case, so `prefix` must be given in lower case already.
bool starts_with_nocase(std::span<const uint8_t> bytes, std::string_view prefix) {
    if (bytes.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        uint8_t c = bytes[i];
        if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
        if (c != uint8_t(prefix[i])) return false;
    }
    return true;
}

bool is_markup_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// An empty result means the bytes were not recognised, which asset_content_type takes as the cue
// to use the extension. The views returned refer to string literals and outlive the call.
std::string_view sniffed_type(std::span<const uint8_t> bytes) {
    static constexpr std::array<uint8_t, 8> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    // The size test comes first because std::equal reads as many bytes as the signature has,
    // without checking the input's end.
    if (bytes.size() >= png.size() && std::equal(png.begin(), png.end(), bytes.begin())) return "image/png";
    if (bytes.size() >= 4 && (std::memcmp(bytes.data(), "wOF2", 4) == 0 || std::memcmp(bytes.data(), "wOFF", 4) == 0))
        return "application/font-woff";
    // Markup may follow a byte-order mark and white space.
    size_t i = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf) i = 3;
    while (i < bytes.size() && is_markup_space(bytes[i])) ++i;
    const auto rest = bytes.subspan(i);
    if (starts_with_nocase(rest, "<!doctype html") || starts_with_nocase(rest, "<html")) return "text/html";
    return {};
}

std::string_view type_by_extension(std::string_view key) {
    // The dot is searched only after the last slash, so a dot in a folder name is not taken for an
    // extension: "/v1.2/readme" gives the octet-stream default.
    const size_t slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html"},    {"js", "text/javascript"},         {"css", "text/css"},
        {"png", "image/png"},     {"woff", "application/font-woff"}, {"woff2", "application/font-woff"},
        {"svg", "image/svg+xml"}, {"json", "application/json"},      {"ico", "image/x-icon"},
    };
    for (const auto& [e, t] : types)
        if (e == ext) return t;
    return "application/octet-stream";
}

}  // namespace

size_t perfect_hash_slot(std::span<const std::pair<uint32_t, uint32_t>> disps, size_t slots, uint64_t hash_key,
                         std::string_view key) {
    const KeyHash h = hash_key_parts(hash_key, key);
    // `disps` holds one pair per bucket, so its size is the bucket count; it must be the same
    // modulus try_layout used.
    const auto& [d1, d2] = disps[h.g % disps.size()];
    return displace(h.f1, h.f2, d1, d2, slots);
}

std::optional<size_t> perfect_hash_index(const AssetTable& table, std::string_view key) {
    // Keeps perfect_hash_slot from taking a remainder by zero on an empty table.
    if (table.disps.empty() || table.records.empty()) return std::nullopt;
    const size_t slot = perfect_hash_slot(table.disps, table.records.size(), table.key, key);
    // Every string hashes to some slot, known or not, so only comparing the stored key shows
    // whether it is really in the table.
    if (table.records[slot].key != key) return std::nullopt;
    return slot;
}

std::optional<PerfectHashLayout> perfect_hash_build(std::span<const std::string> keys) {
    if (keys.empty()) return PerfectHashLayout{};
    {
        // Equal keys hash alike under every hash key and pair, so they would use up all attempts
        // before failing. Sorting views brings duplicates together and rejects them at once.
        std::vector<std::string_view> sorted(keys.begin(), keys.end());
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
    }
    uint64_t seq = 0x7a75762d61737365ULL;
    for (int attempt = 0; attempt < kMaxHashKeyAttempts; ++attempt) {
        if (auto layout = try_layout(keys, splitmix64(seq))) return layout;
    }
    return std::nullopt;
}

void asset_setup() {}

namespace {

// `Stopped` means the sink had enough; the rest of the stream was not looked at. `Damaged` also
// covers a decoder that could not be created.
enum class Decoded { Whole, Stopped, Damaged };

// Decodes one record's stream piece by piece, handing each piece to `sink`, which answers false to stop.
// Whole only when the record is exactly one complete stream.
template <class Sink>
Decoded brotli_decode(std::span<const uint8_t> in, Sink&& sink) {
    // The destroy function is the pointer's deleter, so every return below frees the decoder.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return Decoded::Damaged;

    constexpr size_t kPiece = 4096;
    std::array<uint8_t, kPiece> piece;
    size_t fed = 0;
    const uint8_t* next_in = in.data();
    size_t avail_in = 0;
    for (;;) {
        // New input is offered only once the decoder has used up the last piece. `fed` counts
        // bytes offered so far: a 10000-byte record goes in as 4096, 4096 and 1808.
        if (avail_in == 0 && fed < in.size()) {
            next_in = in.data() + fed;
            avail_in = std::min(kPiece, in.size() - fed);
            fed += avail_in;
        }
        uint8_t* next_out = piece.data();
        size_t avail_out = piece.size();
        const BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The sink runs before the result is examined, because the last bytes can arrive together
        // with success. It can therefore receive bytes of a stream that later proves damaged, and
        // it must copy them, as `piece` is reused.
        if (!sink(piece.data(), static_cast<size_t>(next_out - piece.data()))) return Decoded::Stopped;
        switch (r) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // The record is exactly one stream; bytes after its end mean the record is damaged.
                if (avail_in != 0 || fed != in.size()) return Decoded::Damaged;
                return Decoded::Whole;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (avail_in == 0 && fed == in.size()) return Decoded::Damaged;  // the stream ends early
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
            case BROTLI_DECODER_RESULT_ERROR:
            default: return Decoded::Damaged;
        }
    }
}

// Whether these leading bytes decide the sniffed type: the longest signature (14 bytes of markup after a
// byte-order mark and white space) fits.
bool sniff_decided(std::span<const uint8_t> head) {
    // Skips the same leading bytes as sniffed_type; the two must change together, or decoding
    // could stop before the type is settled.
    size_t i = head.size() >= 3 && head[0] == 0xef && head[1] == 0xbb && head[2] == 0xbf ? 3 : 0;
    while (i < head.size() && is_markup_space(head[i])) ++i;
    return i < head.size() && head.size() - i >= 14;
}

// The request's file, as page_load finds it: the named file, the path as a page, else the entry page.
std::optional<size_t> page_slot(const AssetTable& table, std::string_view request_path) {
    // The query and fragment are not part of the file's name.
    if (const size_t cut = request_path.find_first_of("?#"); cut != std::string_view::npos)
        request_path = request_path.substr(0, cut);
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    // Decoding follows the cut at "?" and "#", so an escaped "%3F" remains part of the file name.
    std::string path = percent_decode(request_path);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    const std::string key = "/" + path;

    // "/docs/?x=1" tries "/docs", "/docs.html", "/docs/index.html" and then the entry page. A
    // missing script or image also ends at the entry page.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const std::string& candidate : candidates)
        if (const auto slot = perfect_hash_index(table, candidate)) return slot;
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<uint8_t>> asset_get(const AssetTable& table, std::string_view key) {
    const auto slot = perfect_hash_index(table, key);
    if (!slot) return std::nullopt;
    const std::span<const uint8_t> in = table.records[*slot].data;
    std::vector<uint8_t> out;
    out.reserve(in.size());
    // This sink never stops the decoder, so the result is either whole or damaged, and a damaged
    // file's partial output is thrown away.
    const Decoded d = brotli_decode(in, [&](const uint8_t* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    });
    if (d != Decoded::Whole) return std::nullopt;
    return out;
}

std::span<const AssetRecord> asset_iter(const AssetTable& table) { return table.records; }

std::vector<std::string> asset_csp_hashes(std::string_view /*page*/) { return {}; }

std::string asset_content_type(std::string_view key, std::span<const uint8_t> bytes) {
    const std::string_view sniffed = sniffed_type(bytes);
    // Recognised bytes win over the name: PNG data under a key ending in ".svg" is served as
    // image/png.
    return std::string(sniffed.empty() ? type_by_extension(key) : sniffed);
}

std::optional<PageResponse> page_load(const AssetTable& table, std::string_view request_path) {
    const auto slot = page_slot(table, request_path);
    if (!slot) return std::nullopt;
    // A file that is there but does not decode is an error, not a reason to serve another file.
    const AssetRecord& record = table.records[*slot];
    auto body = asset_get(table, record.key);
    if (!body) return std::nullopt;
    PageResponse response;
    // The type must be worked out before the next line moves the bytes out of `body`.
    response.content_type = asset_content_type(record.key, *body);
    response.body = std::move(*body);
    return response;
}

std::optional<EncodedPage> page_load_brotli(const AssetTable& table, std::string_view request_path) {
    const auto slot = page_slot(table, request_path);
    if (!slot) return std::nullopt;
    const AssetRecord& record = table.records[*slot];
    std::vector<uint8_t> head;
    const Decoded d = brotli_decode(record.data, [&](const uint8_t* p, size_t n) {
        head.insert(head.end(), p, p + n);
        // Stops once the leading bytes settle the type, which then equals the one page_load finds
        // from the full body.
        return !sniff_decided(head);
    });
    // Both other results are accepted: a very short file ends before the sniff is decided and
    // comes back `Whole`.
    if (d == Decoded::Damaged) return std::nullopt;
    return EncodedPage{record.data, asset_content_type(record.key, head)};
}

}  // namespace zuv::config
