// The part SHA-1 and SHA-256 share (FIPS 180-4): bytes gathered into 64-byte
// blocks, the message padded with a 1 bit, zeros and its length in bits.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorvex {

class HashBlocks {
public:
    using Block = std::array<unsigned char, 64>;

    // Gathers bytes, handing each full block to compress(const Block&).
    template <typename Compress>
    void update(const unsigned char* bytes, std::size_t count, Compress&& compress) {
        length_ += count;
        while (count > 0) {
            const std::size_t take = std::min(count, block_.size() - used_);
            std::memcpy(block_.data() + used_, bytes, take);
            used_ += take, bytes += take, count -= take;
            if (used_ == block_.size()) compress(block_), used_ = 0;
        }
    }

    // Pads the message and hands its last block or two to compress.
    template <typename Compress>
    void finish(Compress&& compress) {
        const std::uint64_t bits = length_ * 8;
        const unsigned char one = 0x80, zero = 0;
        update(&one, 1, compress);
        while (used_ != 56) update(&zero, 1, compress);
        unsigned char length[8];
        for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        update(length, 8, compress);
    }

private:
    Block block_{};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

// Word i of a block, big-endian.
inline std::uint32_t block_word(const HashBlocks::Block& block, int i) {
    return std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
}

// The state's words as the digest's bytes, big-endian.
template <std::size_t Bytes>
std::array<std::uint8_t, Bytes> digest_of(const std::uint32_t (&state)[Bytes / 4]) {
    std::array<std::uint8_t, Bytes> digest;
    for (std::size_t i = 0; i < Bytes; ++i) digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

}  // namespace zorvex
