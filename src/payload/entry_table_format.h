// The entry table's layout, compiled into the launcher and into zorvex-pack:
// a skippable frame, first after the signature, that a reader without it skips.
#pragma once

#include <cstddef>
#include <cstdint>

namespace entry_table_format {

// Little-endian throughout. The skippable frame: magic (4), content length (4),
// then the content:
//   tag (4), frame count (4), entry count (4), window log (4), stream length (8);
//   per data frame, in stream order: compressed size (8), decoded size (8);
//   per entry, in stream order: the stream offset of its record (8), then the
//   record's header as the stream holds it: name (UTF-16), 0x0000, size (8).
// The data frames follow the table directly; their outputs, joined, are the
// entry stream, which ends with the end marker at stream length - 2. No frame
// asks for a window above 2^(window log).
inline constexpr uint32_t frame_magic = 0x184D2A5B;  // one of zstd's skippable frame magics
inline constexpr unsigned char tag[4] = {'Z', 'V', 'T', '1'};
inline constexpr size_t frame_header_size = 8;
inline constexpr size_t header_size = 24;
inline constexpr size_t frame_record_size = 16;
inline constexpr size_t record_offset_size = 8;
// The most entries, and table bytes, a launcher unpacks: it checks the whole
// table before it makes anything and keeps 56 bytes for each entry (56 MB at
// the limit), ten times the largest application folders known (an interpreter
// with its libraries: some 100,000 files). 128 MiB holds a million names of
// 55 UTF-16 units on average.
inline constexpr uint32_t max_entries = 1000000;
inline constexpr uint64_t max_table_size = uint64_t{128} << 20;
inline constexpr uint32_t min_window_log = 10;
inline constexpr uint32_t max_window_log = 27;

}  // namespace entry_table_format
