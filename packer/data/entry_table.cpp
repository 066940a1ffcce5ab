// Encoding and decoding the entry table's skippable frame, field by field as
// payload/entry_table_format.h lays it out.
#include "data/entry_table.h"

#include <algorithm>
#include <cstring>

#include "data/attached_format.h"
#include "base/errors.h"
#include "payload/entry_table_format.h"

namespace zorvex {
namespace format = entry_table_format;

namespace {

// Writes the entry table as one skippable frame and reads it back in pieces. The frame's magic and
// length precede the tag, the counts, window_log and stream length, followed by the frame records
// and then the entry records, with numbers stored low byte first. place_entries has to run before
// encoding, because it computes the offsets and stream length that get written. When decoding, the
// header and frame records are read at fixed positions, whereas an entry record's length depends
// on its name.
void append_u32le(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t read_le(const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

}  // namespace

void place_entries(EntryTable& table) {
    std::uint64_t offset = 0;
    for (TableEntry& entry : table.entries) {
        // Offsets refer to the decoded stream: a first entry with a one-unit name and 5 content
        // bytes takes 12 + 5 = 17, so the second starts at 17.
        entry.offset = offset;
        offset += record_header_size(entry.name.size()) + entry.size;
    }
    table.stream_length = offset + encode_end_marker().size();
}

std::string encode_entry_table(const EntryTable& table) {
    std::string content(reinterpret_cast<const char*>(format::tag), sizeof format::tag);
    append_u32le(content, static_cast<std::uint32_t>(table.frames.size()));
    append_u32le(content, static_cast<std::uint32_t>(table.entries.size()));
    append_u32le(content, table.window_log);
    append_u64le(content, table.stream_length);
    for (const TableFrame& frame : table.frames) {
        append_u64le(content, frame.compressed_size);
        append_u64le(content, frame.decoded_size);
    }
    for (const TableEntry& entry : table.entries) {
        append_u64le(content, entry.offset);
        content += encode_record_header(entry.name, entry.size);
    }
    // The frame's length field has 32 bits. This also covers the counts narrowed above: a frame
    // takes 16 bytes and an entry at least 18, so a count too large for 32 bits would exceed this
    // limit as well.
    if (content.size() > UINT32_MAX) throw InputError("too many entries for the entry table");
    std::string frame;
    append_u32le(frame, format::frame_magic);
    append_u32le(frame, static_cast<std::uint32_t>(content.size()));
    return frame + content;
}

bool opens_with_entry_table(std::span<const unsigned char> bytes) {
    // The length test comes first, so that the two reads after it stay within bytes.
    return bytes.size() >= format::frame_header_size + sizeof format::tag &&
           read_le(bytes.data(), 4) == format::frame_magic &&
           std::memcmp(bytes.data() + format::frame_header_size, format::tag, sizeof format::tag) == 0;
}

TableHeader decode_table_header(std::span<const unsigned char> bytes) {
    const unsigned char* at = bytes.data();
    TableHeader header;
    // Reads the first 8 bytes unchecked, so the caller must supply at least those.
    header.frame_size = format::frame_header_size + read_le(at + 4, 4);
    // With less than a full header, only frame_size is filled in.
    if (bytes.size() < table_header_bytes) return header;
    at += format::frame_header_size;
    header.frame_count = static_cast<std::uint32_t>(read_le(at + 4, 4));
    header.entry_count = static_cast<std::uint32_t>(read_le(at + 8, 4));
    header.window_log = static_cast<std::uint32_t>(read_le(at + 12, 4));
    header.stream_length = read_le(at + 16, 8);
    return header;
}

TableFrame decode_frame_record(std::span<const unsigned char> bytes) {
    // Needs 16 bytes: the compressed size, then the decoded size, in the order encode_entry_table
    // writes them.
    return {read_le(bytes.data(), 8), read_le(bytes.data() + 8, 8)};
}

std::optional<std::pair<TableEntry, std::size_t>> decode_entry_record(std::span<const unsigned char> bytes) {
    const unsigned char* at = bytes.data();
    // The cap bounds the search for a terminator, however much input is given.
    const unsigned char* end = at + std::min(bytes.size(), largest_entry_record);
    if (end - at < static_cast<std::ptrdiff_t>(format::record_offset_size)) return std::nullopt;
    TableEntry entry;
    entry.offset = read_le(at, 8);
    at += format::record_offset_size;
    // Both bytes must be zero to end the name; a unit such as 0x0100 has a zero low byte and still
    // belongs to it.
    while (end - at >= 2 && (at[0] != 0 || at[1] != 0)) {
        entry.name.push_back(static_cast<char16_t>(at[0] | at[1] << 8));
        at += 2;
    }
    // The terminator and the size need 2 + 8 bytes; an empty result therefore means either that
    // the record is cut short or that its name is too long.
    if (end - at < 10) return std::nullopt;
    entry.size = read_le(at + 2, 8);
    at += 10;
    // The second value is the record's length, from which the caller can find the next one: 8 + 2
    // + 10 = 20 for a one-unit name.
    return std::pair{std::move(entry), static_cast<std::size_t>(at - bytes.data())};
}

}  // namespace zorvex
