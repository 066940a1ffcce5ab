// Layout of the launcher's attached data (resource RT_RCDATA 27): container
// constants and the byte encoding of entry records, shared by writer and reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvex {

// "WQJ", then zstd frames, then optionally the trailer.
inline constexpr std::string_view attached_signature = "WQJ";

// Trailer: three zero bytes, then uint64 LE = total length - 8 (its own offset).
inline constexpr std::size_t trailer_size = 11;
inline constexpr std::size_t trailer_zero_bytes = 3;

// The launcher decodes with at most this window, so no frame may need more.
inline constexpr int max_window_log = 27;
// zstd's smallest window, 1 KiB.
inline constexpr int min_window_log = 10;

// The attached data is addressed with 32-bit sizes inside the launcher.
inline constexpr std::uint64_t max_attached_size = (std::uint64_t{1} << 32) - 1;

// Entry names are UTF-16 code units; the launcher's buffers are sized for these.
inline constexpr std::size_t max_name_units = 1023;
// The first entry is loaded through a path of at most 1023 units, and the
// unpack folder under %TEMP% takes 60-100 of them (more with a long user
// name), so the packer refuses a first name longer than this.
inline constexpr std::size_t max_first_name_units = 512;

inline constexpr char16_t name_separator = u'\\';

// Bytes a record occupies before its content: name, 0x0000 terminator, size.
inline constexpr std::size_t record_header_size(std::size_t name_units) {
    return name_units * 2 + 2 + 8;
}

inline void append_u16le(std::string& out, char16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

inline void append_u64le(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline std::uint64_t read_u64le(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Name, terminator and size of one record, ready to precede its content.
inline std::string encode_record_header(std::u16string_view name, std::uint64_t size) {
    std::string out;
    out.reserve(record_header_size(name.size()));
    for (char16_t unit : name) append_u16le(out, unit);
    append_u16le(out, 0);
    append_u64le(out, size);
    return out;
}

// The end marker is a lone zero code unit where the next name would start.
inline std::string encode_end_marker() { return std::string(2, '\0'); }

}  // namespace zorvex
