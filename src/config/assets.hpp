// The interface's files, embedded in the executable: each file one brotli stream, found by its path in a
// compress-hash-displace perfect-hash table generated at build time (tools/gen_assets.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv::config {

// One file: its key ("/index.html", "/assets/<name>") and its compressed bytes.
struct AssetRecord {
    std::string_view key;
    std::span<const uint8_t> data;
};

// The file map. `records` are in slot order; `key` is the hash key of the lookup.
struct AssetTable {
    std::span<const std::pair<uint32_t, uint32_t>> disps;
    std::span<const AssetRecord> records;
    uint64_t key = 0;
};

// The slot a key hashes to in a table of `slots` records with the given displacement pairs and hash key.
// `disps` must not be empty and `slots` must not be zero.
size_t perfect_hash_slot(std::span<const std::pair<uint32_t, uint32_t>> disps, size_t slots, uint64_t hash_key,
                         std::string_view key);

// The slot holding `key`, or nothing when the key is not in the table.
std::optional<size_t> perfect_hash_index(const AssetTable& table, std::string_view key);

// A layout that places every key of a set in its own slot: `slot_of[i]` is the slot of the i-th key.
struct PerfectHashLayout {
    uint64_t key = 0;
    std::vector<std::pair<uint32_t, uint32_t>> disps;
    std::vector<size_t> slot_of;
};

// Searches hash keys from a fixed sequence until every bucket finds displacements that give distinct slots,
// so the same keys always give the same layout. Keys must be distinct; nothing when no layout was found
// (duplicate keys) within the search limit. An empty set gives an empty layout.
std::optional<PerfectHashLayout> perfect_hash_build(std::span<const std::string> keys);

// Run when the application starts; there is nothing to prepare.
void asset_setup();

// The decoded bytes of a file, decoded anew on every call; nothing when the key is absent or its stream does
// not decode completely.
std::optional<std::vector<uint8_t>> asset_get(const AssetTable& table, std::string_view key);

// Every record with its compressed bytes, in slot order.
std::span<const AssetRecord> asset_iter(const AssetTable& table);

// The content-security-policy script hashes for a page. No policy is configured, so there are none.
std::vector<std::string> asset_csp_hashes(std::string_view page);

// The table built from the interface at build time (empty when the interface was not built).
const AssetTable& embedded_assets();

// The content type of a served file: from its leading bytes where they are recognised, else from the key's
// extension.
std::string asset_content_type(std::string_view key, std::span<const uint8_t> bytes);

struct PageResponse {
    std::vector<uint8_t> body;
    std::string content_type;
};

// Answers a request of the application's own origin: the named file, else the path as a page (".html",
// "/index.html"), else the entry page, so the interface can handle its own routes. Nothing when not even the
// entry page is in the table (or it does not decode).
std::optional<PageResponse> page_load(const AssetTable& table, std::string_view request_path);

// The same file as page_load answers, as its stored brotli stream for a client that decodes brotli itself.
// Only its first bytes are decoded (for the content type); nothing when they do not decode. The stream is
// checked whole when the table is built (tools/gen_assets.cpp).
struct EncodedPage {
    std::span<const uint8_t> body;  // the record's bytes, alive as long as the table
    std::string content_type;
};
std::optional<EncodedPage> page_load_brotli(const AssetTable& table, std::string_view request_path);

}  // namespace zuv::config
