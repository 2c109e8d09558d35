/*
 * Both widths share one path: absorb() keys four 64-bit words and mixes the message in, then the
 * caller alters one word, runs the finalisation rounds and folds the words by XOR. The state is
 * local to a call, so calls share nothing.
 */
#include "config/siphash.hpp"

namespace zuv::config {
namespace {

// b must stay within 1 to 63, since a shift by 64 is undefined.
constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void rounds(int n) {
        for (int i = 0; i < n; ++i) round();
    }
    uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// n is at most 8; bytes 01 02 give 0x0201, and n = 0 gives 0 without reading p.
uint64_t load_le(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Initialises, absorbs the message and its length; the caller finalises.
State absorb(int c_rounds, uint64_t k0, uint64_t k1, std::span<const uint8_t> m, bool wide) {
    State s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
            0x7465646279746573ULL ^ k1};
    if (wide) s.v1 ^= 0xee;
    const size_t whole = m.size() - m.size() % 8;
    for (size_t i = 0; i < whole; i += 8) {
        const uint64_t w = load_le(m.data() + i, 8);
        s.v3 ^= w;
        s.rounds(c_rounds);
        s.v0 ^= w;
    }
    // The tail is at most 7 bytes, so the length's low byte has the top to itself: 11 bytes leave
    // 3 here, under 0x0b.
    const uint64_t last = (uint64_t(m.size() & 0xff) << 56) | load_le(m.data() + whole, m.size() - whole);
    s.v3 ^= last;
    s.rounds(c_rounds);
    s.v0 ^= last;
    return s;
}

}  // namespace

uint64_t siphash64(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::span<const uint8_t> message) {
    State s = absorb(c_rounds, k0, k1, message, false);
    s.v2 ^= 0xff;
    s.rounds(d_rounds);
    return s.fold();
}

SipHash128 siphash128(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::span<const uint8_t> message) {
    State s = absorb(c_rounds, k0, k1, message, true);
    s.v2 ^= 0xee;
    s.rounds(d_rounds);
    SipHash128 out;
    out.h1 = s.fold();
    // h2 continues from the state that gave h1, so h1 must be folded first.
    s.v1 ^= 0xdd;
    s.rounds(d_rounds);
    out.h2 = s.fold();
    return out;
}

}  // namespace zuv::config
