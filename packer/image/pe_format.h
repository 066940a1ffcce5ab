// Where the fields of a PE32+ image lie that the packer reads and writes,
// relative to the start of the header that holds them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvex::pe {

inline constexpr std::size_t new_header_pointer = 0x3C;  // in the MZ header: offset of "PE\0\0"
inline constexpr std::size_t coff_header = 4;            // after the "PE\0\0" signature

// COFF file header
inline constexpr std::size_t machine = 0;
inline constexpr std::size_t section_count = 2;
inline constexpr std::size_t time_stamp = 4;
inline constexpr std::size_t symbol_table = 8;
inline constexpr std::size_t optional_header_size = 16;
inline constexpr std::size_t characteristics = 18;
inline constexpr std::size_t coff_header_size = 20;

// PE32+ optional header
inline constexpr std::size_t magic = 0;
inline constexpr std::size_t initialized_data_size = 8;
inline constexpr std::size_t section_alignment = 32;
inline constexpr std::size_t file_alignment = 36;
inline constexpr std::size_t image_size = 56;
inline constexpr std::size_t headers_size = 60;
inline constexpr std::size_t checksum = 64;
inline constexpr std::size_t subsystem = 68;
inline constexpr std::size_t directory_count = 108;
inline constexpr std::size_t directories = 112;  // 8 bytes each: RVA, size
inline constexpr std::size_t resource_directory = 2;
inline constexpr std::size_t certificate_directory = 4;

// Section header
inline constexpr std::size_t section_header_size = 40;
inline constexpr std::size_t section_name_size = 8;
inline constexpr std::size_t section_virtual_size = 8;
inline constexpr std::size_t section_virtual_address = 12;
inline constexpr std::size_t section_raw_size = 16;
inline constexpr std::size_t section_raw_offset = 20;
inline constexpr std::size_t section_characteristics = 36;

inline constexpr std::uint16_t machine_x86_64 = 0x8664;
inline constexpr std::uint16_t magic_pe32_plus = 0x20B;
inline constexpr std::uint16_t characteristic_executable = 0x0002;
inline constexpr std::uint16_t characteristic_dll = 0x2000;
inline constexpr std::uint32_t initialized_readable_data = 0x40000040;

// `value` rounded up to a multiple of `alignment`.
inline constexpr std::uint64_t align_up(std::uint64_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace zorvex::pe
