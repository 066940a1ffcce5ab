// SHA-256 (FIPS 180-4) of bytes given at once or piece by piece, for names
// that must differ whenever the content does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "data/hash_blocks.h"
#include <string>
#include <string_view>

namespace zorvex {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    void update(const unsigned char* bytes, std::size_t count);
    // The digest of every byte given; the object is spent afterwards.
    Sha256Digest finish();

private:
    void compress(const HashBlocks::Block& block);

    std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    HashBlocks blocks_;
};

Sha256Digest sha256(std::string_view bytes);
// The first `bytes` bytes of a digest in lowercase hex.
std::string hex(std::span<const std::uint8_t> digest, std::size_t bytes);

}  // namespace zorvex
