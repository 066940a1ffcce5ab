// SHA-1 as FIPS 180-4 gives it: 80 rounds over each block that HashBlocks
// gathers and pads.
#include "data/sha1.h"

namespace zorvex {
namespace {

// Folds the input, block by block, into the five words of state_, from which finish makes the
// digest. update and finish pass compress to blocks_ as a callback, so it runs once for each block
// handed over. rotate_left needs a count from 1 to 31, since a shift by 32 is undefined.
constexpr std::uint32_t rotate_left(std::uint32_t value, int count) { return value << count | value >> (32 - count); }

}  // namespace

void Sha1::update(const unsigned char* bytes, std::size_t count) {
    blocks_.update(bytes, count, [this](const HashBlocks::Block& block) { compress(block); });
}

Sha1Digest Sha1::finish() {
    blocks_.finish([this](const HashBlocks::Block& block) { compress(block); });
    return digest_of<20>(state_);
}

void Sha1::compress(const HashBlocks::Block& block) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = block_word(block, i);
    // Must run upwards, as later words build on earlier ones: w[16] comes from w[13], w[8], w[2]
    // and w[0].
    for (int i = 16; i < 80; ++i) w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        else f = b ^ c ^ d, k = 0xCA62C1D6;
        // Taken before the shift below overwrites a and e.
        const std::uint32_t t = rotate_left(a, 5) + f + e + k + w[i];
        e = d, d = c, c = rotate_left(b, 30), b = a, a = t;
    }
    // Adding to the old state instead of replacing it chains this block to those before.
    state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d, state_[4] += e;
}

}  // namespace zorvex
