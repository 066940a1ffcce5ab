// Encoding and decoding the entry table's skippable frame, field by field as
// payload/entry_table_format.h lays it out.
#include "data/entry_table.h"

#include <cstring>

#include "data/attached_format.h"
#include "base/errors.h"
#include "payload/entry_table_format.h"

namespace zorvex {
namespace format = entry_table_format;

namespace {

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
    if (content.size() > UINT32_MAX) throw InputError("too many entries for the entry table");
    std::string frame;
    append_u32le(frame, format::frame_magic);
    append_u32le(frame, static_cast<std::uint32_t>(content.size()));
    return frame + content;
}

bool opens_with_entry_table(std::span<const unsigned char> bytes) {
    return bytes.size() >= format::frame_header_size + sizeof format::tag &&
           read_le(bytes.data(), 4) == format::frame_magic &&
           std::memcmp(bytes.data() + format::frame_header_size, format::tag, sizeof format::tag) == 0;
}

std::optional<DecodedTable> decode_entry_table(std::span<const unsigned char> bytes,
                                               std::vector<std::string>& problems) {
    if (!opens_with_entry_table(bytes)) return std::nullopt;
    DecodedTable decoded;
    const std::uint64_t content = read_le(bytes.data() + 4, 4);
    decoded.frame_size = format::frame_header_size + content;
    if (content < format::header_size || decoded.frame_size > bytes.size()) {
        problems.push_back("the entry table's frame is " + std::to_string(decoded.frame_size) +
                           " bytes long, which its header and the attached data cannot hold");
        return decoded;
    }
    const unsigned char* at = bytes.data() + format::frame_header_size;
    const unsigned char* end = at + content;
    EntryTable& table = decoded.table;
    const auto frame_count = read_le(at + 4, 4), entry_count = read_le(at + 8, 4);
    table.window_log = static_cast<std::uint32_t>(read_le(at + 12, 4));
    table.stream_length = read_le(at + 16, 8);
    at += format::header_size;
    if (table.window_log < format::min_window_log || table.window_log > format::max_window_log) {
        problems.push_back("the entry table gives a window log of " + std::to_string(table.window_log) +
                           "; the launcher takes " + std::to_string(format::min_window_log) + " to " +
                           std::to_string(format::max_window_log));
    }
    if (frame_count == 0) problems.push_back("the entry table lists no data frame");
    for (std::uint64_t i = 0; i < frame_count; ++i, at += format::frame_record_size) {
        if (end - at < static_cast<std::ptrdiff_t>(format::frame_record_size)) {
            problems.push_back("the entry table ends inside its list of frames");
            return decoded;
        }
        table.frames.push_back({read_le(at, 8), read_le(at + 8, 8)});
    }
    for (std::uint64_t i = 0; i < entry_count; ++i) {
        TableEntry entry;
        if (end - at < static_cast<std::ptrdiff_t>(format::record_offset_size)) break;
        entry.offset = read_le(at, 8);
        at += format::record_offset_size;
        while (end - at >= 2 && (at[0] != 0 || at[1] != 0)) {
            entry.name.push_back(static_cast<char16_t>(at[0] | at[1] << 8));
            at += 2;
        }
        if (end - at < 10) break;
        entry.size = read_le(at + 2, 8);
        at += 10;
        table.entries.push_back(std::move(entry));
    }
    if (table.entries.size() != entry_count) {
        problems.push_back("the entry table ends inside entry #" + std::to_string(table.entries.size() + 1) + " of " +
                           std::to_string(entry_count));
    } else if (at != end) {
        problems.push_back("the entry table holds " + std::to_string(end - at) + " bytes after its last entry");
    }
    return decoded;
}

}  // namespace zorvex
