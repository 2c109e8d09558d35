// Build step: embeds the interface's build folder in the executable.
//
//   gen_assets <dist-dir> <out-dir> [--function NAME] [--symbol NAME]
//
// Every regular file under <dist-dir> becomes one record keyed by "/" + its path relative to the folder, its
// bytes one brotli stream (quality 11, 4 MiB window). The records are laid out in a perfect-hash table and
// written as <out-dir>/assets_blob.bin (the compressed bytes of all records, in slot order) and
// <out-dir>/assets_table.cpp (the table, with the blob pulled in by the assembler). The table's accessor is
// zuv::config::NAME() (default embedded_assets) and the blob's symbol NAME (default zuv_assets_blob).
// A missing or empty folder gives an empty table and a warning. Output files are rewritten only when their
// contents change, so an unchanged interface rebuilds nothing.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "config/assets.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    fs::path path;
    std::vector<uint8_t> compressed;
    size_t original_size = 0;
    std::string error;
};

bool read_file(const fs::path& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void compress(Entry& e) {
    std::vector<uint8_t> raw;
    if (!read_file(e.path, raw)) {
        e.error = "cannot read " + e.path.string();
        return;
    }
    e.original_size = raw.size();
    size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0) {
        e.error = "too large to compress: " + e.path.string();
        return;
    }
    e.compressed.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size,
                               e.compressed.data())) {
        e.error = "compression failed: " + e.path.string();
        return;
    }
    e.compressed.resize(size);
    // The server hands this stream to the web view as it stands, undecoded: it must give the file back.
    std::vector<uint8_t> back(raw.size());
    size_t back_size = back.size();
    if (BrotliDecoderDecompress(e.compressed.size(), e.compressed.data(), &back_size, back.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        back_size != raw.size() || !std::equal(back.begin(), back.end(), raw.begin()))
        e.error = "the compressed stream does not give the file back: " + e.path.string();
}

// A C++ string literal holding exactly these bytes.
std::string cpp_literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

// A path inside an assembler string.
std::string asm_quoted(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool is_identifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Writes through a ".part" sibling and renames into place; leaves an identical file untouched.
bool write_if_changed(const fs::path& path, std::string_view data) {
    std::vector<uint8_t> old;
    if (fs::exists(path) && read_file(path, old) && old.size() == data.size() &&
        std::equal(old.begin(), old.end(), reinterpret_cast<const uint8_t*>(data.data())))
        return true;
    fs::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(data.data(), std::streamsize(data.size()));
        out.close();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    return !ec;
}

int usage() {
    std::fprintf(stderr, "usage: gen_assets <dist-dir> <out-dir> [--function NAME] [--symbol NAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string function = "embedded_assets";
    std::string symbol = "zuv_assets_blob";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--function" || arg == "--symbol") && i + 1 < argc) {
            (arg == "--function" ? function : symbol) = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return usage();
    if (!is_identifier(function) || !is_identifier(symbol)) {
        std::fprintf(stderr, "gen_assets: --function and --symbol take C identifiers\n");
        return 2;
    }
    const fs::path dist = positional[0];
    const fs::path out_dir = positional[1];

    std::vector<Entry> entries;
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        std::fprintf(stderr, "gen_assets: warning: %s is not a folder; the interface table is empty\n",
                     dist.string().c_str());
    } else {
        for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            Entry e;
            e.path = it->path();
            e.key = "/" + fs::relative(it->path(), dist).generic_string();
            entries.push_back(std::move(e));
        }
        if (ec) {
            std::fprintf(stderr, "gen_assets: cannot list %s: %s\n", dist.string().c_str(), ec.message().c_str());
            return 1;
        }
        if (entries.empty())
            std::fprintf(stderr, "gen_assets: warning: %s has no files; the interface table is empty\n",
                         dist.string().c_str());
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    // Quality 11 is slow on large files; compress several at once.
    {
        std::atomic<size_t> next{0};
        const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                for (size_t i; (i = next.fetch_add(1)) < entries.size();) compress(entries[i]);
            });
        for (auto& t : pool) t.join();
    }
    for (const Entry& e : entries) {
        if (!e.error.empty()) {
            std::fprintf(stderr, "gen_assets: %s\n", e.error.c_str());
            return 1;
        }
    }

    std::vector<std::string> keys;
    for (const Entry& e : entries) keys.push_back(e.key);
    const auto layout = zuv::config::perfect_hash_build(keys);
    if (!layout) {
        std::fprintf(stderr, "gen_assets: found no perfect-hash layout for %zu keys\n", keys.size());
        return 1;
    }
    std::vector<const Entry*> by_slot(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // Check the layout with the lookup itself: each key in its own slot, found where it was put.
        const size_t slot = layout->slot_of[i];
        if (slot >= by_slot.size() || by_slot[slot] ||
            zuv::config::perfect_hash_slot(layout->disps, entries.size(), layout->key, entries[i].key) != slot) {
            std::fprintf(stderr, "gen_assets: the perfect-hash layout does not hold for %s\n", entries[i].key.c_str());
            return 1;
        }
        by_slot[slot] = &entries[i];
    }

    fs::create_directories(out_dir, ec);
    if (ec) {
        std::fprintf(stderr, "gen_assets: cannot create %s: %s\n", out_dir.string().c_str(), ec.message().c_str());
        return 1;
    }
    const fs::path blob_path = fs::weakly_canonical(fs::absolute(out_dir / "assets_blob.bin"));
    if (blob_path.string().find('\n') != std::string::npos) {
        std::fprintf(stderr, "gen_assets: the output folder's path may not hold a line break\n");
        return 1;
    }

    std::string blob;
    std::ostringstream records;
    size_t original_total = 0;
    for (const Entry* e : by_slot) {
        records << "    {std::string_view(" << cpp_literal(e->key) << ", " << e->key.size() << "), {" << symbol << " + "
                << blob.size() << ", " << e->compressed.size() << "}},\n";
        blob.append(reinterpret_cast<const char*>(e->compressed.data()), e->compressed.size());
        original_total += e->original_size;
    }

    std::ostringstream src;
    src << "// Generated by gen_assets: " << entries.size() << " files. Do not edit.\n"
        << "#include <cstdint>\n#include <span>\n#include <string_view>\n#include <utility>\n\n"
        << "#include \"config/assets.hpp\"\n\n";
    const std::string asm_lines[] = {
        ".section .rodata\n",
        ".balign 16\n",
        ".global " + symbol + "\n",
        symbol + ":\n",
        ".incbin \"" + asm_quoted(blob_path.string()) + "\"\n",
        ".global " + symbol + "_end\n",
        symbol + "_end:\n",
        ".previous",
    };
    src << "asm(";
    for (size_t i = 0; i < std::size(asm_lines); ++i) src << (i ? "\n    " : "") << cpp_literal(asm_lines[i]);
    src << ");\n\n"
        << "extern \"C\" const std::uint8_t " << symbol << "[];\n"
        << "extern \"C\" const std::uint8_t " << symbol << "_end[];\n\n"
        << "namespace zuv::config {\nnamespace {\n\n";
    if (entries.empty()) {
        src << "constinit const AssetTable table{{}, {}, 0};\n";
    } else {
        src << "constexpr std::pair<std::uint32_t, std::uint32_t> disps[] = {\n";
        for (const auto& [d1, d2] : layout->disps) src << "    {" << d1 << "u, " << d2 << "u},\n";
        src << "};\n\n// In slot order.\nconstinit const AssetRecord records[] = {\n"
            << records.str() << "};\n\n"
            << "constinit const AssetTable table{std::span(disps), std::span(records), 0x" << std::hex << layout->key
            << std::dec << "ull};\n";
    }
    src << "\n}  // namespace\n\nconst AssetTable& " << function << "() { return table; }\n\n"
        << "}  // namespace zuv::config\n";

    if (!write_if_changed(blob_path, blob) || !write_if_changed(out_dir / "assets_table.cpp", src.str())) {
        std::fprintf(stderr, "gen_assets: cannot write into %s\n", out_dir.string().c_str());
        return 1;
    }
    std::printf("gen_assets: %zu files, %zu bytes compressed to %zu\n", entries.size(), original_total, blob.size());
    return 0;
}
