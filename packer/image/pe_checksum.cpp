// Word sums in any order: a byte at an even offset is a word's low half, at
// an odd one its high half, and folding the carries once at the end gives
// the same sum as folding after every word.
#include "image/pe_checksum.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zorvex {

void PeChecksum::add(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    std::size_t i = 0;
    if (size > 0 && offset % 2 == 1) sum_ += std::uint64_t{data[i++]} << 8;
    std::uint64_t sum = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four words at a time, two in each 32-bit half of two sums, which
        // hold 65,536 words each before they could carry out of their half.
        constexpr std::uint64_t low_words = 0x0000FFFF0000FFFF;
        while (size - i >= 8) {
            const std::size_t end = i + std::min<std::size_t>((size - i) / 8, 65536) * 8;
            std::uint64_t even = 0, odd = 0;
            for (; i < end; i += 8) {
                std::uint64_t words;
                std::memcpy(&words, data + i, 8);
                even += words & low_words;
                odd += (words >> 16) & low_words;
            }
            sum += (even & 0xFFFFFFFF) + (even >> 32) + (odd & 0xFFFFFFFF) + (odd >> 32);
        }
    }
    for (; i + 1 < size; i += 2) sum += data[i] | data[i + 1] << 8;
    if (i < size) sum += data[i];
    sum_ += sum;
}

std::uint32_t PeChecksum::finish(std::uint64_t file_size) const {
    std::uint64_t sum = sum_;
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + file_size);
}

}  // namespace zorvex
