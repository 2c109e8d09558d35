// The signature of an update package: minisign's public key file and signature file, read here and checked
// with libsodium.
//
//   public key file   "untrusted comment: …" line, then base64 of "Ed" + key id (8 bytes) + key (32 bytes)
//   signature file    "untrusted comment: …" line,
//                     base64 of the algorithm ("ED": the signature is over the BLAKE2b-512 of the file,
//                     "Ed": over the file itself) + key id (8 bytes) + signature (64 bytes),
//                     "trusted comment: <text>" line,
//                     base64 of the global signature (64 bytes) over the signature followed by <text>
//
// Lines end in "\n" (a "\r" before it is taken too); the last newline may be missing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace zuv::update {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

Result<PublicKey> public_key_read(std::string_view file);
// The build setting's form of the key: standard base64 of the whole public key file.
Result<PublicKey> public_key_from_base64(std::string_view text);
Result<Signature> signature_read(std::string_view file);
// The manifest's form of the signature: standard base64 of the whole signature file.
Result<Signature> signature_from_base64(std::string_view text);

// Checks the file read from `fd` (from its start, whatever its offset) against the signature and the key:
// the key id, the signature of the file and the global signature over the trusted comment. The file is
// hashed in pieces for "ED" and read whole for "Ed".
Status signature_verify_fd(const PublicKey& key, const Signature& sig, int fd);

// Standard base64 with padding (the build setting's and the manifest's form); nullopt when not valid.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace zuv::update
