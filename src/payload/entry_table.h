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
    HANDLE file;
    bool unwritten;  // checked, not written: a later record names the same file, or a repair skips it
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
// file_existed: a file was there already, which records written while their
// files are made must not meet (see unpack_by_entry_table).
enum class unpack_failure { none, bad_data, write_failed, open_failed, interrupted, file_existed };
// Creates every file in stream order, with its directories, but those that
// `wanted` skips; open_failed with entry_path naming the file that cannot be
// opened, or interrupted by an event. With `each_when_made`, each file is
// handed to the decoders as soon as it is made, and a file that was there
// already ends the making with file_existed.
unpack_failure create_entry_files(entry_wanted_function wanted, bool each_when_made);
void close_entry_files();
void entry_table_release();

// Decodes the frames on up to one thread per core and writes each range of
// content at its offset (frame_decoders.cpp); `create_files` runs on the
// calling thread while the others start decoding, and the decoders write a
// record once it has its file: all of them when `create_files` returns, or
// the first `count` once it calls entry_files_made(count). Every decoder stops
// at its next piece once one fails or an event interrupts the unpacking.
unpack_failure decode_frames_on_every_core(unpack_failure (*create_files)(), DWORD& write_error);
void entry_files_made(uint32_t count);
