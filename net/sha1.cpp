/*
 * Computes a SHA-1 digest in one call. `sha1` runs `compress` over each whole 64-byte block of the
 * input, then over one or two padded tail blocks. Finally it writes the five state words out
 * big-endian. `compress` updates the state array in place, so the blocks must be processed in
 * order.
 */
#include "net/sha1.h"

#include <cstring>

namespace qm {
namespace {

// `bits` must be 1 to 31; the callers pass only 1, 5 and 30.
uint32_t rotl(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

// Reads the 64 bytes as 16 big-endian words, then expands them to the 80-word schedule.
void compress(std::array<uint32_t, 5>& h, const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) |
               (uint32_t{block[4 * i + 2]} << 8) | uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // Four groups of 20 rounds, each with its own mixing function and constant.
    for (int i = 0; i < 80; ++i) {
        uint32_t f = 0;
        uint32_t k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t next = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

std::array<uint8_t, 20> sha1(std::string_view data) {
    std::array<uint32_t, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // For a 100-byte input, `whole` is 1 and `rest` is 36.
    size_t whole = data.size() / 64;
    for (size_t i = 0; i < whole; ++i) compress(h, bytes + 64 * i);

    // Padding: 0x80, zeros, then the length in bits as a big-endian 64-bit number.
    uint8_t tail[128] = {};
    const size_t rest = data.size() % 64;
    if (rest > 0) std::memcpy(tail, bytes + 64 * whole, rest);
    tail[rest] = 0x80;
    // The tail needs room for the 0x80 byte and the 8 length bytes. `rest` 55 fits one block
    // (55+1+8=64), while `rest` 60 needs two.
    const size_t tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t{data.size()} * 8;
    // Writes the length into the last 8 bytes of the final tail block, high byte first; 100 bytes
    // give 800 bits.
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    compress(h, tail);
    if (tailSize == 128) compress(h, tail + 64);

    std::array<uint8_t, 20> digest{};
    for (int i = 0; i < 5; ++i) {
        // Each word is emitted big-endian, high byte first.
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
    }
    return digest;
}

}  // namespace qm
