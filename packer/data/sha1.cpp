// SHA-1 as FIPS 180-4 gives it: 64-byte blocks of 80 rounds, the message
// padded as for SHA-256.
#include "data/sha1.h"

#include <algorithm>
#include <cstring>

namespace zorvex {
namespace {

constexpr std::uint32_t rotate_left(std::uint32_t value, int count) { return value << count | value >> (32 - count); }

}  // namespace

void Sha1::update(const unsigned char* bytes, std::size_t count) {
    length_ += count;
    while (count > 0) {
        const std::size_t take = std::min(count, block_.size() - used_);
        std::memcpy(block_.data() + used_, bytes, take);
        used_ += take, bytes += take, count -= take;
        if (used_ == block_.size()) compress(), used_ = 0;
    }
}

Sha1Digest Sha1::finish() {
    const std::uint64_t bits = length_ * 8;
    const unsigned char one = 0x80, zero = 0;
    update(&one, 1);
    while (used_ != 56) update(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    update(length, 8);
    Sha1Digest digest;
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

void Sha1::compress() {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = std::uint32_t{block_[4 * i]} << 24 | std::uint32_t{block_[4 * i + 1]} << 16 |
               std::uint32_t{block_[4 * i + 2]} << 8 | block_[4 * i + 3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        else f = b ^ c ^ d, k = 0xCA62C1D6;
        const std::uint32_t t = rotate_left(a, 5) + f + e + k + w[i];
        e = d, d = c, c = rotate_left(b, 30), b = a, a = t;
    }
    state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d, state_[4] += e;
}

}  // namespace zorvex
