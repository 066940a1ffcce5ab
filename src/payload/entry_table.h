// The entry table as the launcher holds it: the data frames with their place
// in the input and in the entry stream, and the records with their files.
#pragma once

#include "payload/payload.h"

struct table_frame {
    uint64_t input_offset;  // from the start of the compressed stream (the table's frame)
    uint64_t compressed_size;
    uint64_t stream_offset;
    uint64_t decoded_size;
};

// A record of the entry stream; the end marker is the last, with a header of
// two zero bytes and no content.
struct table_record {
    uint64_t offset;          // where its header begins in the entry stream
    uint64_t content_offset;  // where its content begins
    uint64_t size;
    const unsigned char* header;  // as the stream must hold it: name, 0x0000, size
    HANDLE file;                  // open from its making until its last byte is written
    LONG64 left;                  // content bytes not yet written into `file` (interlocked)
    bool skipped;                 // checked, not written: a repair keeps the file there
};

struct entry_table {
    const unsigned char* input;  // the compressed stream, the table's frame first
    uint64_t input_length;
    table_frame* frames;
    uint32_t frame_count;
    table_record* records;  // entry_count + 1, the end marker last
    uint32_t entry_count;
    uint32_t window_log;
    uint64_t stream_length;
};

extern entry_table table;  // entry_table.cpp

// The index of the record whose header or content holds stream `offset`.
uint32_t record_at(uint64_t offset);
// The name of record `index`, decoded into `buffer`.
std::wstring_view record_name(uint32_t index, std::span<wchar_t> buffer);
enum class unpack_failure { none, bad_data, write_failed, open_failed, interrupted };
void entry_table_release();

// ---- The records' files while they are written (entry_files.cpp) ----
// Starts making the file of every record in stream order on a thread of its
// own, but those that `wanted` skips, with a bounded number open at once.
// A file that cannot be made fails the unpacking with open_failed, entry_path
// naming it.
void start_making_entry_files(entry_wanted_function wanted);
// Waits until record `index` has its file, and updates `known`, the count of
// records the caller knows to have theirs. False when the making ended
// without it: the unpacking failed or was interrupted.
bool wait_for_entry_file(uint32_t index, uint32_t& known);
// `count` more bytes of the record are written; its last closes its file.
void entry_bytes_written(table_record& record, uint64_t count);
// Once every decoder has stopped: waits for the making to end (it stops at
// once when the unpacking failed) and closes every file still open.
void finish_entry_files();

// ---- Decoding (frame_decoders.cpp) ----
// Decodes the frames on up to one thread per core while the files are made,
// and writes each range of content at its offset once its record's file is
// there. Every decoder stops at its next piece once the unpacking fails or an
// event interrupts it; returns once all have stopped and every file is closed.
unpack_failure decode_frames_on_every_core(entry_wanted_function wanted, DWORD& write_error);
// The unpacking's first failure, from any of its threads, and whether it
// is to stop (a failure, or an event).
void fail_unpacking(unpack_failure kind, DWORD error = 0);
bool unpacking_stopping();
