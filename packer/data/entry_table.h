// The entry table that opens framed attached data: where each data frame and
// each entry record lies, so that the launcher decodes frames side by side
// and writes their bytes where they belong (layout: payload/entry_table_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/attached_format.h"
#include "payload/entry_table_format.h"

namespace zorvex {

struct TableFrame {
    std::uint64_t compressed_size = 0;
    std::uint64_t decoded_size = 0;
};

struct TableEntry {
    std::u16string name;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // of its record in the entry stream
};

struct EntryTable {
    std::vector<TableFrame> frames;
    std::vector<TableEntry> entries;
    std::uint32_t window_log = 0;
    std::uint64_t stream_length = 0;  // end marker included
};

// Records back to back from offset 0, then the end marker: the offsets and
// the stream length of `entries`, in place.
void place_entries(EntryTable& table);

// The whole skippable frame. Its length depends on the frame count and the
// names alone, so a table written with sizes still unknown can be rewritten
// in place once they are.
std::string encode_entry_table(const EntryTable& table);

// Reading a table front to back, a record at a time, so that a table of any
// size takes little memory: the header, then the frame records, then the
// entry records.
struct TableHeader {
    std::uint64_t frame_size = 0;  // the whole skippable frame, as its header gives it
    std::uint32_t frame_count = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t window_log = 0;
    std::uint64_t stream_length = 0;
};
inline constexpr std::size_t table_header_bytes = entry_table_format::frame_header_size + entry_table_format::header_size;
inline constexpr std::size_t largest_entry_record =
    entry_table_format::record_offset_size + record_header_size(max_name_units);

// Whether `bytes` (at least 12 of them) open with an entry table's frame.
bool opens_with_entry_table(std::span<const unsigned char> bytes);

// From the first table_header_bytes of a frame that opens with a table;
// from fewer (at least 12), the frame's size alone.
TableHeader decode_table_header(std::span<const unsigned char> bytes);

// From entry_table_format::frame_record_size bytes.
TableFrame decode_frame_record(std::span<const unsigned char> bytes);

// The entry record that `bytes` start with, and its length; nothing when
// `bytes` end inside it (which they do, being largest_entry_record long,
// for a name of more than max_name_units units).
std::optional<std::pair<TableEntry, std::size_t>> decode_entry_record(std::span<const unsigned char> bytes);

}  // namespace zorvex
