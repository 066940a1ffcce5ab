// The entry table of attached data that opens with one: read and checked in
// full before any file is made, then the files created in stream order.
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
                  INVALID_HANDLE_VALUE, false};
        if (record.size > table.stream_length - record.content_offset
            || !entry_name_rules::is_safe(record_name(i, name)))
            fatal_error(message_bad_data);
        offset = record.content_offset + record.size;
        at += header_size;
    }
    if (table.stream_length - offset != sizeof end_marker_header)
        fatal_error(message_bad_data);
    table.records[table.entry_count] = {offset, table.stream_length, 0, end_marker_header,
                                        INVALID_HANDLE_VALUE, false};
    return at;
}

bool entry_table_open(const unsigned char* bytes, uint64_t length)
{
    using namespace entry_table_format;
    if (length < frame_header_size + sizeof tag || read_le(bytes, 4) != frame_magic
        || memcmp(bytes + frame_header_size, tag, sizeof tag) != 0)
        return false;
    uint64_t content = read_le(bytes + 4, 4);
    if (content < header_size || content > length - frame_header_size)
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
    if (table.frame_count == 0 || frames_size > content - header_size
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

// Names that differ may still name one file (letter case, short names):
// only the last record of a file writes it, as it would replace the others.
static void mark_superseded_records()
{
    struct file_key {
        uint64_t index;
        uint32_t volume;
        uint32_t record;
    };
    auto* keys = static_cast<file_key*>(malloc(table.entry_count * sizeof(file_key)));
    if (keys == nullptr)
        fatal_error(message_no_memory);
    for (uint32_t i = 0; i < table.entry_count; ++i) {
        BY_HANDLE_FILE_INFORMATION info;
        if (table.records[i].file != INVALID_HANDLE_VALUE
            && GetFileInformationByHandle(table.records[i].file, &info))
            keys[i] = {uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
                       info.dwVolumeSerialNumber, i};
        else
            keys[i] = {~uint64_t{0}, 0, i};  // unknown: taken as a file of its own
    }
    qsort(keys, table.entry_count, sizeof(file_key), [](const void* a, const void* b) {
        auto* x = static_cast<const file_key*>(a);
        auto* y = static_cast<const file_key*>(b);
        if (x->volume != y->volume)
            return x->volume < y->volume ? -1 : 1;
        if (x->index != y->index)
            return x->index < y->index ? -1 : 1;
        return x->record < y->record ? -1 : 1;
    });
    for (uint32_t i = 0; i + 1 < table.entry_count; ++i) {
        bool same = keys[i].index == keys[i + 1].index && keys[i].volume == keys[i + 1].volume
                    && keys[i].index != ~uint64_t{0};
        if (same)
            table.records[keys[i].record].unwritten = true;
    }
    free(keys);
}

// Two records can name one file only where a file was already there when the
// later was created: in a folder that held none, the names need no comparing.
unpack_failure create_entry_files(entry_wanted_function wanted, bool each_when_made)
{
    wchar_t name[name_capacity];
    bool any_replaced = false;
    for (uint32_t i = 0; i < table.entry_count; ++i) {
        table_record& record = table.records[i];
        if (unpacking_interrupted())
            return unpack_failure::interrupted;
        set_entry_path(record_name(i, name));
        if (wanted != nullptr && !wanted(entry_path, record.size)) {
            record.unwritten = true;
            continue;
        }
        bool replaced;
        record.file = create_entry_file(replaced);
        if (record.file == INVALID_HANDLE_VALUE)
            return unpack_failure::open_failed;
        if (replaced && each_when_made)
            return unpack_failure::file_existed;
        any_replaced |= replaced;
        if (each_when_made)
            entry_files_made(i + 1);
    }
    if (any_replaced)
        mark_superseded_records();
    return unpack_failure::none;
}

void close_entry_files()
{
    for (uint32_t i = 0; i < table.entry_count; ++i) {
        if (table.records[i].file != INVALID_HANDLE_VALUE)
            CloseHandle(table.records[i].file);
        table.records[i].file = INVALID_HANDLE_VALUE;
    }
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

static entry_wanted_function wanted_entries;
static bool files_written_when_made;

static unpack_failure create_wanted_files()
{
    return create_entry_files(wanted_entries, files_written_when_made);
}

// Into a folder that holds none of the files, each is written as soon as it
// is made, while the next are made. Where one is there already (a repair, or
// two records that name one file), every file is made first and only the last
// record of a file writes it; such data met while writing is unpacked again
// so. A failure or a stop is acted on once every decoder has stopped and
// every file is closed: the folder then goes whole.
void unpack_by_entry_table(entry_written_function on_written, entry_wanted_function wanted)
{
    DWORD write_error = 0;
    wanted_entries = wanted;
    files_written_when_made = wanted == nullptr;
    unpack_failure failure = decode_frames_on_every_core(create_wanted_files, write_error);
    close_entry_files();
    if (failure == unpack_failure::file_existed) {
        files_written_when_made = false;
        failure = decode_frames_on_every_core(create_wanted_files, write_error);
        close_entry_files();
    }
    switch (failure) {
    case unpack_failure::interrupted:
        stop_unpacking();
    case unpack_failure::open_failed:
        report_open_failed(entry_path);
    case unpack_failure::file_existed:  // not from a run that makes every file first
    case unpack_failure::bad_data:
        fatal_error(message_bad_data);
    case unpack_failure::write_failed:
        report_system_error(message_write_failed, write_error);
        end_with_failure();
    case unpack_failure::none:
        break;
    }
    wchar_t name[name_capacity];
    for (uint32_t i = 0; on_written != nullptr && i < table.entry_count; ++i)
        on_written(record_name(i, name), table.records[i].size);
    entry_table_release();
}
