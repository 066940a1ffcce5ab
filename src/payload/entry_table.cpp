// The entry table of attached data that opens with one: read and checked in
// full before any file is made, then unpacked through it.
#include "payload/entry_table.h"

#include "cleanup/cleanup.h"
#include "payload/entry_name_rules.h"
#include "payload/entry_table_format.h"

#include <cstdlib>
#include <cstring>

entry_table table;

static const unsigned char end_marker_header[2] = {0, 0};

static uint64_t read_le(const unsigned char* at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

std::wstring_view record_name(uint32_t index, std::span<wchar_t> buffer)
{
    const unsigned char* header = table.records[index].header;
    size_t length = 0;
    for (; header[2 * length] != 0 || header[2 * length + 1] != 0; ++length)
        buffer[length] = static_cast<wchar_t>(read_le(header + 2 * length, 2));
    buffer[length] = L'\0';
    return {buffer.data(), length};
}

// The units of the name at `at` up to its zero unit, within `room` bytes;
// 0 when there is none, the name is empty, or it does not fit the name buffer.
static size_t name_units(const unsigned char* at, uint64_t room)
{
    for (size_t units = 0; 2 * units + 2 <= room && units < name_capacity; ++units) {
        if (at[2 * units] == 0 && at[2 * units + 1] == 0)
            return units;
    }
    return 0;
}

// The frames must lie within the input, one after the other, and decode to
// exactly the stream length.
static void take_frames(const unsigned char* at, uint64_t first_input, uint64_t input_length)
{
    uint64_t input = first_input, stream = 0;
    for (uint32_t i = 0; i < table.frame_count; ++i, at += entry_table_format::frame_record_size) {
        uint64_t compressed = read_le(at, 8), decoded = read_le(at + 8, 8);
        if (compressed > input_length - input || decoded > table.stream_length - stream)
            fatal_error(message_bad_data);
        table.frames[i] = {input, compressed, stream, decoded};
        input += compressed;
        stream += decoded;
    }
    if (stream != table.stream_length)
        fatal_error(message_bad_data);
}

// Records back to back from offset 0, each name one the launcher unpacks, and
// the end marker closing the stream; returns the end of the last record.
static const unsigned char* take_records(const unsigned char* at, const unsigned char* end)
{
    uint64_t offset = 0;
    wchar_t name[name_capacity];
    for (uint32_t i = 0; i < table.entry_count; ++i) {
        if (end - at < static_cast<ptrdiff_t>(entry_table_format::record_offset_size)
            || read_le(at, 8) != offset)
            fatal_error(message_bad_data);
        at += entry_table_format::record_offset_size;
        size_t units = name_units(at, end - at);
        uint64_t header_size = 2 * units + 2 + 8;
        if (units == 0 || static_cast<uint64_t>(end - at) < header_size
            || header_size > table.stream_length - offset)
            fatal_error(message_bad_data);
        table_record& record = table.records[i];
        record = {offset, offset + header_size, read_le(at + 2 * units + 2, 8), at,
                  INVALID_HANDLE_VALUE, 0, false};
        if (record.size > table.stream_length - record.content_offset
            || !entry_name_rules::is_safe(record_name(i, name)))
            fatal_error(message_bad_data);
        offset = record.content_offset + record.size;
        at += header_size;
    }
    if (table.stream_length - offset != sizeof end_marker_header)
        fatal_error(message_bad_data);
    table.records[table.entry_count] = {offset, table.stream_length, 0, end_marker_header,
                                        INVALID_HANDLE_VALUE, 0, false};
    return at;
}

bool entry_table_open(const unsigned char* bytes, uint64_t length)
{
    using namespace entry_table_format;
    if (length < frame_header_size + sizeof tag || read_le(bytes, 4) != frame_magic
        || memcmp(bytes + frame_header_size, tag, sizeof tag) != 0)
        return false;
    uint64_t content = read_le(bytes + 4, 4);
    if (content < header_size || content > length - frame_header_size || content > max_table_size)
        fatal_error(message_bad_data);
    const unsigned char* at = bytes + frame_header_size;
    const unsigned char* end = at + content;
    table.frame_count = static_cast<uint32_t>(read_le(at + 4, 4));
    table.entry_count = static_cast<uint32_t>(read_le(at + 8, 4));
    table.window_log = static_cast<uint32_t>(read_le(at + 12, 4));
    table.stream_length = read_le(at + 16, 8);
    at += header_size;
    // Each record takes at least its offset, one name unit, the zero unit and the size.
    constexpr uint64_t smallest_record = record_offset_size + 2 + 2 + 8;
    uint64_t frames_size = uint64_t{table.frame_count} * frame_record_size;
    if (table.frame_count == 0 || table.entry_count > max_entries || frames_size > content - header_size
        || table.entry_count > (content - header_size - frames_size) / smallest_record
        || table.window_log < min_window_log || table.window_log > max_window_log)
        fatal_error(message_bad_data);
    size_t frames_bytes = table.frame_count * sizeof(table_frame);
    void* memory = malloc(frames_bytes + (size_t{table.entry_count} + 1) * sizeof(table_record));
    if (memory == nullptr)
        fatal_error(message_no_memory);
    table.frames = static_cast<table_frame*>(memory);
    table.records = reinterpret_cast<table_record*>(static_cast<unsigned char*>(memory) + frames_bytes);
    table.input = bytes;
    table.input_length = length;
    take_frames(at, frame_header_size + content, length);
    if (take_records(at + frames_size, end) != end)
        fatal_error(message_bad_data);
    return true;
}

uint32_t record_at(uint64_t offset)
{
    uint32_t low = 0, high = table.entry_count;  // the record lies in [low, high]
    while (low < high) {
        uint32_t middle = low + (high - low + 1) / 2;
        if (table.records[middle].offset <= offset)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

void entry_table_release()
{
    free(table.frames);
    table = {};
}

bool entry_table_loaded()
{
    return table.frames != nullptr;
}

// The files are written as they are made, while the next are made. A
// failure or a stop is acted on once every decoder has stopped and every file
// is closed: the folder then goes whole. The target directory is made here,
// on this thread, before the first file: its failure ends the run at once.
void unpack_by_entry_table(entry_written_function on_written, entry_wanted_function wanted)
{
    wchar_t name[name_capacity];
    if (table.entry_count > 0)
        set_entry_path(record_name(0, name));
    DWORD write_error = 0;
    switch (decode_frames_on_every_core(wanted, write_error)) {
    case unpack_failure::interrupted:
        stop_unpacking();
    case unpack_failure::open_failed:
        report_open_failed(entry_path);
    case unpack_failure::bad_data:
        fatal_error(message_bad_data);
    case unpack_failure::write_failed:
        report_system_error(message_write_failed, write_error);
        end_with_failure();
    case unpack_failure::none:
        break;
    }
    for (uint32_t i = 0; on_written != nullptr && i < table.entry_count; ++i)
        on_written(record_name(i, name), table.records[i].size);
    entry_table_release();
}
