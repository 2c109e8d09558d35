// The embedded interface table: hashing, layout, decoding and the page loader's serving rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/siphash.hpp"

namespace zuv::config {
// Built from tests/fixtures/assets by the same generator as the real table.
const AssetTable& fixture_assets();
}  // namespace zuv::config

namespace {

using namespace zuv::config;
namespace fs = std::filesystem;

// With ZUV_SOURCE_DIR defined, the folder is found from any working directory. The fallback starts
// from __FILE__, which is whatever path the compiler was given, so a relative one resolves only
// from the directory the build ran in.
fs::path fixture_dir() {
#ifdef ZUV_SOURCE_DIR
    return fs::path(ZUV_SOURCE_DIR) / "tests" / "fixtures" / "assets";
#else
    return fs::path(__FILE__).parent_path() / "fixtures" / "assets";
#endif
}

// Reads raw bytes: binary mode and the stream buffer iterators keep white space and line ends as
// stored. A file that cannot be opened gives an empty vector and no error, so a wrong path shows
// up only in a later comparison.
std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the view by its length, so a zero byte inside it does not end the result.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Every file of the fixture folder by its key.
std::map<std::string, std::vector<uint8_t>> fixture_files() {
    // A key is the path below the fixture folder, with forward slashes and a leading one. The file
    // assets/app-AbCdEf12.js inside that folder becomes "/assets/app-AbCdEf12.js", the form in
    // which the table stores its keys.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(fixture_dir()))
        if (e.is_regular_file())
            files["/" + fs::relative(e.path(), fixture_dir()).generic_string()] = read_bytes(e.path());
    return files;
}

// ---------------------------------------------------------------------------------------------- SipHash

TEST(SipHash, MatchesKnownVectors) {
    // The key bytes 00 to 0f taken as two little-endian words: bytes 00..07 give
    // 0x0706050403020100, where byte 00 is the lowest.
    const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    // Byte i holds the value i, so prefix(n) below is the message 00..(n-1). It does no bounds
    // check; n must stay at 16 or less.
    std::vector<uint8_t> counting(16);
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = uint8_t(i);
    const auto prefix = [&](size_t n) { return std::span<const uint8_t>(counting.data(), n); };

    // SipHash-2-4, key 00..0f, message 00..(n-1).
    EXPECT_EQ(siphash64(2, 4, k0, k1, prefix(0)), 0x726fdb47dd0e0e31ULL);
    // Fifteen bytes make one full eight-byte word and a tail of seven, the longest tail there can
    // be.
    EXPECT_EQ(siphash64(2, 4, k0, k1, prefix(15)), 0xa129ca6149be45e5ULL);
    EXPECT_EQ(siphash128(2, 4, k0, k1, prefix(0)), (SipHash128{0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL}));
    EXPECT_EQ(siphash128(2, 4, k0, k1, prefix(1)), (SipHash128{0x44af996bd8c187daULL, 0x45fc229b11597634ULL}));

    // SipHash-1-3 with a zero key, from an independent implementation; lengths cover a lone tail, an exact
    // block (tail holds only the length) and two blocks plus a tail.
    struct Case {
        std::string_view message;
        uint64_t expected;
    };
    // The message lengths are 1, 5, 8 and 17. The value for "hello" is written as a signed number;
    // the cast adds 2^64 to it, giving 16350172494705860510.
    for (const Case& c :
         {Case{"a", 4644417185603328019ULL}, Case{"hello", uint64_t(-2096571579003691106LL)},
          Case{"abcdefgh", 4574395652268504554ULL}, Case{"abcdefghijklmnopq", 7044894726457044172ULL}}) {
        const std::span<const uint8_t> m(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size());
        EXPECT_EQ(siphash64(1, 3, 0, 0, m), c.expected) << c.message;
    }
}

TEST(SipHash, WideFormIsItsOwnFunctionOfEveryInput) {
    const std::string_view msg = "/assets/index-m8dzY9w7.js";
    // The message and key are realistic ones, an asset path and a 64-bit layout key in the second
    // key half with the first half zero.
    const SipHash128 base = siphash13_128(0, 0xe1b435a9f095e808ULL, msg);
    // The short form must equal the general one with one compression round, three final rounds and
    // the same bytes. The table lookups rest on the short form, the published vectors above on the
    // general one.
    EXPECT_EQ(base, siphash128(1, 3, 0, 0xe1b435a9f095e808ULL,
                               std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size())));
    // Equal halves would mean the second output word repeats the first; the slot formula takes its
    // numbers from both.
    EXPECT_NE(base.h1, base.h2);
    // The wide form is initialised and finalised differently from the narrow one.
    EXPECT_NE(base.h1, siphash64(1, 3, 0, 0xe1b435a9f095e808ULL,
                                 std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size())));
    EXPECT_NE(base, siphash13_128(0, 0xe1b435a9f095e809ULL, msg));  // one key bit
    EXPECT_NE(base, siphash13_128(1, 0xe1b435a9f095e808ULL, msg));  // the other key half
    // Only the case of the last letter differs, which is a single bit (0x73 against 0x53).
    EXPECT_NE(base, siphash13_128(0, 0xe1b435a9f095e808ULL, "/assets/index-m8dzY9w7.jS"));
    // Every length from empty to three blocks hashes differently (the length is part of the last word).
    std::set<uint64_t> seen;
    // With nothing but zero bytes in the message, its length is the one thing that can tell two
    // inputs apart.
    const std::string zeros(24, '\0');
    for (size_t n = 0; n <= zeros.size(); ++n)
        seen.insert(siphash13_128(0, 42, std::string_view(zeros).substr(0, n)).h1);
    // Lengths 0 to 24 are 25 inputs, so 25 different values are expected; a single collision would
    // shrink the set.
    EXPECT_EQ(seen.size(), zeros.size() + 1);
}

// --------------------------------------------------------------------------------------------- Layout

// A table whose records are the keys in their slots (no data).
struct LaidOut {
    // Kept beside the table so that the records live as long as the table made from them.
    std::vector<AssetRecord> records;
    AssetTable table;
};

// Puts keys[i] in the slot slot_of[i], as a generated table would have it. The layout must have
// been built from these same keys in this same order; with slot_of = {2, 0, 1} the first key lands
// in the last record.
LaidOut lay_out(const std::vector<std::string>& keys, const PerfectHashLayout& layout) {
    LaidOut out;
    out.records.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) out.records[layout.slot_of[i]].key = keys[i];
    out.table = AssetTable{layout.disps, out.records, layout.key};
    return out;
}

TEST(PerfectHash, PlacesEveryKeyOfASetInItsOwnSlot) {
    // A fixed seed, with plain remainders instead of a library distribution, gives the same random
    // picks on each run.
    std::mt19937_64 rng(20240611);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    const char* exts[] = {".js", ".css", ".woff2", ".woff", ".png"};
    // The sizes sit around the step of five keys for each displacement pair: 1, 2 and 5 keys need
    // one pair, 6 need two, 67 need 14 and 500 need 100.
    for (size_t n : {1, 2, 5, 6, 67, 500}) {
        // The set drops repeated names, so the loop runs until there are n different keys; a
        // duplicate would make the build fail.
        std::set<std::string> unique;
        while (unique.size() < n) {
            std::string k = "/assets/font-";
            for (int i = 0; i < 8; ++i) k += alphabet[rng() % alphabet.size()];
            unique.insert(k + exts[rng() % 5]);
        }
        std::vector<std::string> keys(unique.begin(), unique.end());
        // The set hands its keys out sorted. Shuffling them shows that the build does not depend
        // on sorted input.
        std::shuffle(keys.begin(), keys.end(), rng);

        const auto layout = perfect_hash_build(keys);
        ASSERT_TRUE(layout) << n;
        EXPECT_EQ(layout->disps.size(), (n + 4) / 5) << n;
        // n different slots of which the largest is below n can only be 0 to n-1, each used once:
        // no gaps and no sharing.
        std::set<size_t> slots(layout->slot_of.begin(), layout->slot_of.end());
        EXPECT_EQ(slots.size(), n) << "two keys share a slot";
        EXPECT_LT(*slots.rbegin(), n);

        const LaidOut t = lay_out(keys, *layout);
        for (size_t i = 0; i < n; ++i) {
            // The bare formula and the lookup through the table must agree with the slot the build
            // reported.
            EXPECT_EQ(perfect_hash_slot(layout->disps, n, layout->key, keys[i]), layout->slot_of[i]);
            EXPECT_EQ(perfect_hash_index(t.table, keys[i]), layout->slot_of[i]);
        }
        // The formula yields a slot below n for any string, so a miss can be told only by
        // comparing the stored key. This name cannot be in the set, whose keys all begin with
        // "/assets/font-".
        EXPECT_FALSE(perfect_hash_index(t.table, "/assets/not-there.js"));

        // The same keys give the same layout, whatever run builds it.
        const auto again = perfect_hash_build(keys);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->key, layout->key);
        EXPECT_EQ(again->disps, layout->disps);
        EXPECT_EQ(again->slot_of, layout->slot_of);
    }
}

TEST(PerfectHash, EmptyAndDuplicateSets) {
    const auto empty = perfect_hash_build(std::vector<std::string>{});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->disps.empty());
    // The slot formula takes remainders by the number of pairs and the number of slots. Both are
    // zero here, so the lookup has to answer before it divides.
    EXPECT_FALSE(perfect_hash_index(AssetTable{}, "/index.html"));
    EXPECT_FALSE(asset_get(AssetTable{}, "/index.html"));
    EXPECT_FALSE(page_load(AssetTable{}, "/"));
    EXPECT_TRUE(asset_iter(AssetTable{}).empty());

    // Equal keys hash alike under any hash key and can never get separate slots, so the build must
    // give up instead of trying further keys.
    EXPECT_FALSE(perfect_hash_build(std::vector<std::string>{"/a", "/b", "/a"}));
}

// The slot computed step by step in wider arithmetic: the pair at g mod len(disps), then d2 + f1*d1 + f2
// reduced modulo 2^32 before the modulo by the number of slots.
TEST(PerfectHash, SlotFollowsTheDisplacementFormula) {
    // Fourteen pairs, the number that 67 keys get: (67 + 4) / 5 = 14.
    const std::vector<std::pair<uint32_t, uint32_t>> disps = {{0, 43}, {4, 0},  {6, 64},  {0, 32}, {5, 48},
                                                              {0, 0},  {0, 3},  {4, 4},   {4, 24}, {1, 16},
                                                              {8, 26}, {0, 18}, {16, 35}, {0, 10}};
    const uint64_t key = 0xe1b435a9f095e808ULL;
    for (std::string_view k : {"/index.html", "/assets/index-m8dzY9w7.js", "/assets/index-CYgxNVK7.css"}) {
        const SipHash128 h = siphash13_128(0, key, k);
        // One 128-bit hash supplies three numbers: g, the upper half of h1, picks the pair, while
        // f1 and f2, the lower halves of h1 and h2, go into the sum.
        const uint32_t g = uint32_t(h.h1 >> 32), f1 = uint32_t(h.h1), f2 = uint32_t(h.h2);
        const auto [d1, d2] = disps[g % disps.size()];
        // The 64-bit sum cannot overflow, so the wrap at 2^32 is explicit. With the pair {4, 24},
        // f1 = 2^32 - 1 and f2 = 0 the sum is 4 * 2^32 + 20, which wraps to 20 and gives slot 20;
        // without the wrap the remainder by 67 would be 18.
        const uint64_t wide = (uint64_t(d2) + uint64_t(f1) * d1 + f2) % (uint64_t(1) << 32);
        EXPECT_EQ(perfect_hash_slot(disps, 67, key, k), size_t(wide % 67)) << k;
    }
}

// ------------------------------------------------------------------------------------ The fixture table

TEST(FixtureTable, EveryFileSitsInItsSlotAndDecodesToItsSource) {
    const AssetTable& table = fixture_assets();
    const auto files = fixture_files();
    // Equal counts here, a source file for each key in the loop and as many different keys as
    // files at the end together make a one-to-one match between table and folder.
    ASSERT_EQ(asset_iter(table).size(), files.size());
    // Guards the fixture itself: a name beyond ASCII has to be present for its key to be tested.
    ASSERT_TRUE(files.count("/assets/icône-Q1w2E3r4.svg"));

    std::set<std::string> keys;
    const auto records = asset_iter(table);
    for (size_t slot = 0; slot < records.size(); ++slot) {
        const std::string key(records[slot].key);
        keys.insert(key);
        EXPECT_EQ(perfect_hash_index(table, key), slot) << key;
        const auto decoded = asset_get(table, key);
        ASSERT_TRUE(decoded) << key;
        ASSERT_TRUE(files.count(key)) << key;
        EXPECT_EQ(*decoded, files.at(key)) << key;
    }
    EXPECT_EQ(keys.size(), files.size());

    // The large files span several decoder pieces in and out.
    const auto js = std::find_if(records.begin(), records.end(),
                                 [](const AssetRecord& r) { return r.key == "/assets/app-AbCdEf12.js"; });
    // Stops the test before js is dereferenced below if the record is absent.
    ASSERT_NE(js, records.end());
    EXPECT_GT(files.at("/assets/app-AbCdEf12.js").size(), 3 * 4096u);
    // Stored at less than half its source size, so the record must hold a compressed stream and
    // not a plain copy.
    EXPECT_LT(js->data.size(), files.at("/assets/app-AbCdEf12.js").size() / 2);
    EXPECT_GT(files.at("/assets/fixture-latin-Qw3_rT-9.woff2").size(), 4096u);
}

TEST(FixtureTable, KeysAreExact) {
    const AssetTable& table = fixture_assets();
    // The lookup does no tidying: letter case, a missing or doubled leading slash, a trailing
    // slash, a cut name and percent escapes each make a different key. Such forms are for
    // page_load to resolve, as the next test shows.
    for (std::string_view k : {"/INDEX.HTML", "/Index.html", "/assets/APP-AbCdEf12.js", "/assets/app-abcdef12.js",
                               "/assets/style-xyz_-123.css", "index.html", "/index.htm", "/index.html/", "//index.html",
                               "/assets/", "/assets/ic%C3%B4ne-Q1w2E3r4.svg", ""})
        EXPECT_FALSE(perfect_hash_index(table, k)) << k;
    EXPECT_FALSE(asset_get(table, "/INDEX.HTML"));
}

TEST(FixtureTable, PageLoaderServesFilesAndFallsBackToTheEntryPage) {
    const AssetTable& table = fixture_assets();
    const auto files = fixture_files();
    struct Case {
        std::string_view request;
        std::string served;
        std::string type;
    };
    // Read together, the rows give the rule: drop the query and fragment, decode percent escapes,
    // forgive a missing leading or an extra trailing slash, then accept the exact file, the name
    // with ".html" or the folder's "index.html". What matches none of these gets /index.html,
    // still as a success.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/a/b", "/index.html", "text/html"},  // an interface route
        {"/a/b/", "/index.html", "text/html"},
        {"/editor/timeline?clip=3", "/index.html", "text/html"},
        {"/assets/APP-AbCdEf12.js", "/index.html", "text/html"},  // names are exact
        {"/assets/app-AbCdEf12.js", "/assets/app-AbCdEf12.js", "text/javascript"},
        {"assets/app-AbCdEf12.js", "/assets/app-AbCdEf12.js", "text/javascript"},
        {"/assets/app-AbCdEf12.js/", "/assets/app-AbCdEf12.js", "text/javascript"},
        {"/assets/app-AbCdEf12.js?v=2#top", "/assets/app-AbCdEf12.js", "text/javascript"},
        {"/assets/%73tyle-XyZ_-123.css", "/assets/style-XyZ_-123.css", "text/css"},
        {"/assets/ic%C3%B4ne-Q1w2E3r4.svg", "/assets/icône-Q1w2E3r4.svg", "image/svg+xml"},
        {"/assets/logo-Zz9_aB-c.png", "/assets/logo-Zz9_aB-c.png", "image/png"},
        {"/assets/fixture-latin-Qw3_rT-9.woff2", "/assets/fixture-latin-Qw3_rT-9.woff2", "application/font-woff"},
        {"/help", "/help.html", "text/html"},
        {"/guide", "/guide/index.html", "text/html"},
        {"/guide/", "/guide/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        const auto r = page_load(table, c.request);
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->content_type, c.type) << c.request;
        EXPECT_EQ(r->body, files.at(c.served)) << c.request;
        // For a client that takes brotli: the same file's stored stream, untouched, with the same type.
        const auto encoded = page_load_brotli(table, c.request);
        ASSERT_TRUE(encoded) << c.request;
        const auto slot = perfect_hash_index(table, c.served);
        ASSERT_TRUE(slot) << c.request;
        // Comparing addresses and not only bytes shows that the table's own stream is handed on
        // without a copy.
        EXPECT_EQ(encoded->body.data(), table.records[*slot].data.data()) << c.request;
        EXPECT_EQ(encoded->body.size(), table.records[*slot].data.size()) << c.request;
        EXPECT_EQ(encoded->content_type, c.type) << c.request;
    }
}

// ------------------------------------------------------------------------------------- Content types

TEST(ContentType, FromLeadingBytesElseFromTheExtension) {
    const std::string png_sig = "\x89PNG\r\n\x1a\n";
    struct Case {
        std::string key;
        std::string bytes;
        std::string type;
    };
    // White space or a UTF-8 byte order mark may precede the HTML tag, and its letter case does
    // not matter. Extensions are matched without regard to case, and only the last one counts:
    // "/archive.tar.gz" is judged by "gz", which has no type of its own here and gets the general
    // one.
    const Case cases[] = {
        // recognised leading bytes win over the extension
        {"/assets/x.bin", png_sig + "rest", "image/png"},
        {"/assets/font", "wOF2\0\1\0\0", "application/font-woff"},
        {"/assets/font.txt", "wOFF\0\1\0\0", "application/font-woff"},
        {"/page.txt", "<!DOCTYPE html><html></html>", "text/html"},
        {"/page", "  \n<html lang=\"en\">", "text/html"},
        {"/page", "\xef\xbb\xbf<!doctype html>", "text/html"},
        // otherwise the extension decides
        {"/index.html", "plain words", "text/html"},
        {"/assets/index-m8dzY9w7.js", "export {}", "text/javascript"},
        {"/assets/APP.JS", "export {}", "text/javascript"},
        {"/assets/index-CYgxNVK7.css", "body{}", "text/css"},
        {"/assets/logo.png", "not a png", "image/png"},
        {"/assets/f.woff", "", "application/font-woff"},
        {"/assets/f.woff2", "", "application/font-woff"},
        {"/assets/i.svg", "<svg/>", "image/svg+xml"},
        {"/manifest.json", "{}", "application/json"},
        {"/favicon.ico", "\0\0\1\0", "image/x-icon"},
        {"/assets/data.bin", "\x89PN", "application/octet-stream"},  // a cut-off signature is not one
        {"/archive.tar.gz", "", "application/octet-stream"},
        {"/v1.2/README", "", "application/octet-stream"},  // a dot in a folder name is no extension
        {"/wOF2.js", "wOF", "text/javascript"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> b = bytes_of(c.bytes);
        EXPECT_EQ(asset_content_type(c.key, b), c.type) << c.key;
    }
}

// ------------------------------------------------------------------------------------ Damaged streams

TEST(Decoding, DamagedStreamsGiveNothing) {
    const AssetTable& fixture = fixture_assets();
    const auto good_slot = perfect_hash_index(fixture, "/assets/app-AbCdEf12.js");
    const auto entry_slot = perfect_hash_index(fixture, "/index.html");
    // Both slots are dereferenced next, so a lookup that failed must end the test here.
    ASSERT_TRUE(good_slot && entry_slot);
    const std::span<const uint8_t> stream = fixture.records[*good_slot].data;
    const std::span<const uint8_t> entry = fixture.records[*entry_slot].data;
    ASSERT_GT(stream.size(), 100u);

    std::vector<uint8_t> flipped(stream.begin(), stream.end());
    // at(): with operator[] g++ 12 at -O3 cannot see the size checked above and reports an overflow.
    flipped.at(flipped.size() / 2) ^= 0x5a;
    // The two masks are complements (0x5a ^ 0xa5 = 0xff), so across the two neighbouring bytes
    // each bit position is flipped once.
    flipped.at(flipped.size() / 2 + 1) ^= 0xa5;
    // The stream itself stays whole here; the decoder must also insist that it ends exactly at the
    // last input byte.
    std::vector<uint8_t> trailing(stream.begin(), stream.end());
    trailing.push_back(0);
    const std::vector<uint8_t> garbage(64, 0xff);

    struct Case {
        const char* name;
        std::span<const uint8_t> data;
        bool decodes;
    };
    // The spans look into the vectors above, which therefore have to outlive this list.
    const Case cases[] = {
        {"intact", stream, true},
        {"empty", {}, false},
        {"one byte short", stream.first(stream.size() - 1), false},
        {"half", stream.first(stream.size() / 2), false},
        {"corrupted", flipped, false},
        {"bytes after the end", trailing, false},
        {"garbage", garbage, false},
    };
    // A two-file table built afresh for each case: the entry page is always intact and "/x.js"
    // carries the stream under test, so the two outcomes can be told apart.
    const std::vector<std::string> keys = {"/index.html", "/x.js"};
    const auto layout = perfect_hash_build(keys);
    ASSERT_TRUE(layout);
    for (const Case& c : cases) {
        std::vector<AssetRecord> records(2);
        // The build chooses the slots, so records are placed through slot_of and not in key order.
        records[layout->slot_of[0]] = {keys[0], entry};
        records[layout->slot_of[1]] = {keys[1], c.data};
        const AssetTable table{layout->disps, records, layout->key};

        const auto decoded = asset_get(table, "/x.js");
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.name;
        // A damaged file is an error, not a reason to serve the entry page in its place.
        const auto page = page_load(table, "/x.js");
        EXPECT_EQ(page.has_value(), c.decodes) << c.name;
        if (c.decodes) {
            EXPECT_EQ(page->content_type, "text/javascript");
            EXPECT_EQ(*decoded, read_bytes(fixture_dir() / "assets" / "app-AbCdEf12.js"));
        }
        // Handed over undecoded, a stream is still read far enough to know its type: one that does not even
        // begin as a stream is not handed over.
        if (c.data.size() < 2 || c.data.data() == garbage.data()) {
            EXPECT_FALSE(page_load_brotli(table, "/x.js")) << c.name;
        }
        if (c.decodes) {
            EXPECT_EQ(page_load_brotli(table, "/x.js")->content_type, "text/javascript");
        }
        // Other routes still get the entry page.
        const auto route = page_load(table, "/somewhere");
        // The damage stays with its own file: the entry record in the same table is sound and must
        // still be served.
        ASSERT_TRUE(route) << c.name;
        EXPECT_EQ(route->content_type, "text/html");
    }
}

// ----------------------------------------------------------------------------- The real interface table

TEST(EmbeddedTable, EveryRecordSitsInItsSlotAndDecodes) {
    const AssetTable& table = embedded_assets();
    asset_setup();
    EXPECT_TRUE(asset_csp_hashes("/index.html").empty());
    const auto records = asset_iter(table);
    for (size_t slot = 0; slot < records.size(); ++slot) {
        EXPECT_EQ(perfect_hash_index(table, records[slot].key), slot) << records[slot].key;
        EXPECT_TRUE(asset_get(table, records[slot].key)) << records[slot].key;
    }
    // Whether the interface was built is read from the table itself, so the test passes in both
    // kinds of build. A table with records but no entry page fails in the other branch.
    if (perfect_hash_index(table, "/index.html")) {
        const auto page = page_load(table, "/a/b");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->content_type, "text/html");
    } else {
        // An interface that was not built leaves the table empty: nothing is served, nothing breaks.
        EXPECT_TRUE(records.empty());
        EXPECT_FALSE(page_load(table, "/"));
    }
}

}  // namespace
