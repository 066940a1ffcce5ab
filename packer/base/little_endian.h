// Little-endian fields in byte buffers, the order of every number in a PE
// image; callers check that the field lies inside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvex {

using Bytes = std::vector<unsigned char>;

inline std::uint16_t get_u16(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline std::uint32_t get_u32(const Bytes& bytes, std::size_t at) {
    return get_u16(bytes, at) | std::uint32_t{get_u16(bytes, at + 2)} << 16;
}

inline void put_u16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<unsigned char>(value & 0xFF);
    bytes[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

inline void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    put_u16(bytes, at, value & 0xFFFF);
    put_u16(bytes, at + 2, value >> 16);
}

inline void append_u16(Bytes& bytes, std::uint32_t value) {
    bytes.resize(bytes.size() + 2);
    put_u16(bytes, bytes.size() - 2, value);
}

inline void append_u32(Bytes& bytes, std::uint32_t value) {
    bytes.resize(bytes.size() + 4);
    put_u32(bytes, bytes.size() - 4, value);
}

// Zero bytes up to the next multiple of `alignment`, a power of two.
inline void pad_to(Bytes& bytes, std::size_t alignment) { bytes.resize((bytes.size() + alignment - 1) & ~(alignment - 1)); }

}  // namespace zorvex
