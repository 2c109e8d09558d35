/*
 * Reads public key and signature files and checks a file, given as an open descriptor, against
 * them. Both formats are comment lines alternating with base64 lines, and the *_from_base64
 * functions first unwrap a whole file that is itself base64. signature_verify_fd() reads the data,
 * hashed or whole as the signature demands, and leaves the decision to verify_message(). Functions
 * that call libsodium directly are preceded by sodium_ready() on each path.
 */
#include "update/signature.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <sodium.h>

namespace zuv::update {

namespace {

void sodium_ready() {
    // If the initialisation throws, the flag stays unset and the next call tries again. A positive
    // result from sodium_init means it was already done, hence the test for below zero.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    });
}

// The file's lines, each without its "\n" or "\r\n"; a final line without a newline counts.
std::vector<std::string_view> lines_of(std::string_view file) {
    // The views point into `file`, which must outlive them. "a\r\n\nb" gives "a", "" and "b",
    // while "a\n" gives just "a".
    std::vector<std::string_view> out;
    while (!file.empty()) {
        size_t nl = file.find('\n');
        std::string_view line = file.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        file.remove_prefix(nl + 1);
    }
    return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// Includes the blank, unlike the prefix above, because the text after it is part of what the
// global signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

// substr stops at the end of s, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    sodium_ready();
    // Room for three bytes per four characters, plus three for a partial group: 56 characters
    // reserve 45 bytes for the 42 they decode to.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    // With an end pointer given, libsodium stops at a foreign character and still reports success,
    // so the end is compared too. No characters are ignored: a blank or newline within or after
    // the text makes it invalid.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    sodium_ready();
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_encoded_len counts the NUL, which must not become part of the string.
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

Result<PublicKey> public_key_read(std::string_view file) {
    auto lines = lines_of(file);
    // Exactly two lines are accepted; an additional blank line is refused as well.
    if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
        return AppError::message("the update key is not a public key file");
    auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
    // first, which keeps the copies below within raw.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return AppError::message("the update key is not an Ed25519 public key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

Result<PublicKey> public_key_from_base64(std::string_view text) {
    auto file = base64_decode(text);
    if (!file) return AppError::message("the update key is not base64 text");
    return public_key_read(*file);
}

Result<Signature> signature_read(std::string_view file) {
    auto lines = lines_of(file);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        return AppError::message("the update's signature is not a signature file");
    auto raw = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature is a bare 64 bytes.
    if (!raw || raw->size() != 74 || !global || global->size() != 64)
        return AppError::message("the update's signature is damaged");
    Signature s;
    // The case of the second letter decides: "ED" signs a hash of the file, "Ed" the file itself.
    if (raw->compare(0, 2, "ED") == 0)
        s.prehashed = true;
    else if (raw->compare(0, 2, "Ed") == 0)
        s.prehashed = false;
    else
        return AppError::message("the update's signature uses an unknown algorithm");
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    // Kept byte for byte after the prefix, since verify_message() puts it into the signed text.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

Result<Signature> signature_from_base64(std::string_view text) {
    auto file = base64_decode(text);
    if (!file) return AppError::message("the update's signature is not base64 text");
    return signature_read(*file);
}

namespace {

// The key id, then the global signature over the trusted comment, then the file's signature over `message`.
Status verify_message(const PublicKey& key, const Signature& sig, const unsigned char* message, size_t len) {
    // Compared first so that a different key gets its own message instead of appearing as a
    // mismatch.
    if (sig.key_id != key.key_id) return AppError::message("the update is signed with another key");
    // The global signature covers the 64 signature bytes followed directly by the trusted comment,
    // so neither can be exchanged without the other.
    std::string global(sig.signature.begin(), sig.signature.end());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return AppError::message("the update's signature does not match its trusted comment");
    if (crypto_sign_verify_detached(sig.signature.data(), message, len, key.key.data()) != 0)
        return AppError::message("the update's signature does not match the downloaded file");
    return {};
}

}  // namespace

Status signature_verify_fd(const PublicKey& key, const Signature& sig, int fd) {
    sodium_ready();
    crypto_generichash_state state;
    // An unkeyed hash at the largest digest size. It must match the form the signer used, or a
    // valid signature would be rejected.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::string whole;  // the legacy form signs the file itself
    std::vector<unsigned char> buf(1 << 20);
    off_t at = 0;
    for (;;) {
        // pread takes its own offset: the check starts at byte 0 wherever the descriptor stands,
        // and leaves that position unchanged. An interrupted read is repeated at the same offset.
        ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AppError::io(std::error_code(errno, std::generic_category()));
        if (n == 0) break;
        // The hashed form needs just the 1 MiB buffer whatever the file's size; the other form
        // holds the whole file in memory.
        if (sig.prehashed)
            crypto_generichash_update(&state, buf.data(), static_cast<size_t>(n));
        else
            whole.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
        at += n;
    }
    if (!sig.prehashed)
        return verify_message(key, sig, reinterpret_cast<const unsigned char*>(whole.data()), whole.size());
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    // Here the signed message is the digest, not the file's bytes.
    return verify_message(key, sig, digest, sizeof digest);
}

}  // namespace zuv::update
