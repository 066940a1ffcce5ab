// Attached data: the container inside resource 27, the decompressing stream
// reader and the unpacking of entry records into files.
#pragma once

#include "launcher/launcher.h"

inline constexpr int attached_data_resource_id = 27;
inline constexpr unsigned char attached_data_signature[3] = {'W', 'Q', 'J'};
inline constexpr size_t output_window_size = 131072;
inline constexpr size_t content_chunk_size = 32768;
inline constexpr size_t created_directory_cache_capacity = 1024;

// Resource 27 of the running executable, or an empty view when it is missing.
attached_data_view locate_attached_data();
// Returns only when the data begins with the signature.
void check_signature(attached_data_view data);
// Bytes of the mapped resource read from the executable's file instead, into
// small buffers: cheaper where page faults are dear. Without a handle (the
// file unreadable, or no longer the image) the mapped bytes serve.
struct attached_data_file {
    HANDLE handle;
    uint64_t offset;  // of the view's first byte in the file
};
void open_attached_data_file(attached_data_view view, unsigned char* buffer, size_t check_size,
                             attached_data_file& file);
bool read_attached_data_file(const attached_data_file& file, uint64_t at, void* buffer, DWORD size);
void close_attached_data_file(attached_data_file& file);

void attached_data_open(const unsigned char* bytes, uint64_t length);
// The parent's way in: data that opens with an entry table is unpacked on
// every core (entry_table.cpp, frame_decoders.cpp), other data by the
// sequential reader.
void attached_data_open_on_every_core(const unsigned char* bytes, uint64_t length);
void attached_data_read(void* destination, uint64_t count);
void attached_data_finish_frame();
void attached_data_close();

// True when the data opens with an entry table, which is then read and
// checked whole; a table that is wrong ends the process with the decode message.
bool entry_table_open(const unsigned char* bytes, uint64_t length);
bool entry_table_loaded();

// The parent's own target directory, made before the first file is written
// into it; sets unpacking_started. Fails with the write message.
void create_target_directory();
// Called after each entry, written or skipped, with its name and size, when given.
using entry_written_function = void (*)(std::wstring_view name, uint64_t size);
// Asked for each entry before it is written, when given: false skips its
// content (a repair writes only the files that are missing or cut).
using entry_wanted_function = bool (*)(const wchar_t* path, uint64_t size);
void extract_entries(entry_written_function on_written = nullptr,
                     entry_wanted_function wanted = nullptr);
// The unpacking's progress, for the progress window's thread: bytes written
// into files so far (every writer adds what it wrote), and the bytes this
// start is to write, 0 while unknown (data without an entry table).
void count_bytes_written(uint64_t count);
uint64_t bytes_written();
void set_bytes_to_write(uint64_t total);
uint64_t bytes_to_write();
// Before anything is written: the files of the entry table that `wanted`
// (all when null) asks for, each in whole clusters, and a small margin
// against the free space of the target directory's volume; ends the run with
// the space message when they do not fit. Data without a table knows its
// sizes only as it decodes, and a volume that cannot be asked is not
// checked: neither blocks the start. Sets bytes_to_write.
void check_free_space(entry_wanted_function wanted);
// The table's way: the files made in stream order while their contents are
// decoded on every core; returns once every byte is checked and written.
void unpack_by_entry_table(entry_written_function on_written, entry_wanted_function wanted);
// entry_path for an entry's name, under a target directory made at the first
// entry; the first entry's is the program library path.
void set_entry_path(std::wstring_view name);
// Creates entry_path's directories and the file itself, or fails with
// INVALID_HANDLE_VALUE; a file of that name that was there is replaced.
HANDLE create_entry_file();
// The same in two steps: a new file, or INVALID_HANDLE_VALUE with `existed`
// set when a file of that name was there; then, if so, the replacement.
HANDLE create_new_entry_file(bool& existed);
HANDLE replace_entry_file();
bool entry_name_is_safe(std::wstring_view name);
bool ensure_directory(const wchar_t* path);
void create_parent_directories(const wchar_t* path);
