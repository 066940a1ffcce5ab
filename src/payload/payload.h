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

void attached_data_open(const unsigned char* bytes, uint64_t length);
// The parent's way in: frames whose bounds the headers give are decoded on
// worker threads (frame_pool.cpp), anything else by the sequential reader.
void attached_data_open_on_every_core(const unsigned char* bytes, uint64_t length);
void attached_data_read(void* destination, uint64_t count);
void attached_data_finish_frame();
void attached_data_close();

// Behind the reader's functions while worker threads decode frames. A read
// returns fewer bytes than asked once the frames are used up and the rest of
// the data has been handed to the sequential reader.
bool frame_pool_active();
uint64_t frame_pool_read(unsigned char* destination, uint64_t count);
void frame_pool_finish_frame();
void frame_pool_close();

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
bool entry_name_is_safe(std::wstring_view name);
bool ensure_directory(const wchar_t* path);
void create_parent_directories(const wchar_t* path);
