// Extract once: a build's files in a folder of their own under the user's
// cache, published by one rename and run from by every later start.
#pragma once

#include "launcher/launcher.h"

// Written last into the private folder: each file's name and size, the
// program library first. A published folder is taken only as its manifest
// describes it. The packer refuses an entry of this name in such a build.
inline constexpr const wchar_t* manifest_name = L".zorvex-manifest";
inline constexpr size_t manifest_buffer_size = 65536;
// Private folders are the published name with this and "<pid>-<n>" after it.
inline constexpr const wchar_t* private_folder_infix = L".partial-";

// True when the folder in target_directory holds every file its manifest
// names, at its size; then program_library_path names its program library.
bool published_folder_is_complete();
void manifest_begin(const wchar_t* folder);
void manifest_add(std::wstring_view name, uint64_t size);
void manifest_finish();

// Private folders of this build whose start has ended (killed, or failed),
// and folders moved aside as damaged.
void remove_stale_private_folders();
// Unpacks the attached data into a fresh private folder beside the published
// one, under a lock held while this process may use it; the manifest last.
void unpack_into_private_folder();
// Renames the private folder to the published name; where another start was
// first, its folder is taken if complete, and a damaged one is moved aside.
void publish_private_folder();
