// The entry table that opens framed attached data: where each data frame and
// each entry record lies, so that the launcher decodes frames side by side
// and writes their bytes where they belong (layout: payload/entry_table_format.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// The table at the start of a compressed stream, with the size of its frame;
// nullopt when the bytes do not open with one. What the launcher would refuse
// in it goes to `problems`.
struct DecodedTable {
    EntryTable table;
    std::uint64_t frame_size = 0;
};
std::optional<DecodedTable> decode_entry_table(std::span<const unsigned char> bytes,
                                               std::vector<std::string>& problems);

// Whether `bytes` (at least 12 of them) open with an entry table's frame.
bool opens_with_entry_table(std::span<const unsigned char> bytes);

}  // namespace zorvex
