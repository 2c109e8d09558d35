// SipHash with any number of compression (c) and finalisation (d) rounds, in its 64- and 128-bit forms.
// The asset table hashes its keys with the 1-3 variant in the 128-bit form.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zuv::config {

// The two 64-bit halves of a 128-bit result: h1 from the output's first eight bytes, h2 from the last eight
// (both read little-endian).
struct SipHash128 {
    uint64_t h1 = 0;
    uint64_t h2 = 0;
    bool operator==(const SipHash128&) const = default;
};

// k0 and k1 are the key's first and second eight bytes read little-endian.
uint64_t siphash64(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::span<const uint8_t> message);
SipHash128 siphash128(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::span<const uint8_t> message);

inline SipHash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view message) {
    return siphash128(1, 3, k0, k1, std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
}

}  // namespace zuv::config
