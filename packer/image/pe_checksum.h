// The PE image checksum, summed piece by piece while a file is written: the
// 16-bit little-endian words of the file (the checksum field taken as zero)
// added with end-around carry, plus the file's length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvex {

class PeChecksum {
public:
    // Adds `size` bytes that lie at file offset `offset`. Pieces may come in
    // any order; every byte of the file that is not zero must come once.
    void add(std::uint64_t offset, const unsigned char* data, std::size_t size);
    std::uint32_t finish(std::uint64_t file_size) const;

private:
    std::uint64_t sum_ = 0;  // unfolded: no carry is lost below 2^48 words
};

}  // namespace zorvex
