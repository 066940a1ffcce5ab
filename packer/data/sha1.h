// SHA-1 (FIPS 180-4), only to check the Authenticode signatures that still
// use it; nothing the packer makes depends on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "data/hash_blocks.h"

namespace zorvex {

using Sha1Digest = std::array<std::uint8_t, 20>;

class Sha1 {
public:
    void update(const unsigned char* bytes, std::size_t count);
    // The digest of every byte given; the object is spent afterwards.
    Sha1Digest finish();

private:
    void compress(const HashBlocks::Block& block);

    std::uint32_t state_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    HashBlocks blocks_;
};

}  // namespace zorvex
