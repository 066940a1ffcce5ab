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

// What the folder in target_directory is. `complete`: every file its manifest
// names is there (program_library_path names its program library), and the
// manifest stays open while this process runs, so that no start removes the
// folder as an old build. `damaged`: files missing or cut. `unlisted`: no
// readable manifest. `in_the_way`: something that is not a folder.
enum class build_folder { complete, damaged, unlisted, missing, in_the_way };
build_folder inspect_build_folder();
// The manifest of the folder in target_directory, held open from now on.
void hold_build_folder();
// True when the file at `path` is missing or shorter than `size`.
bool entry_missing_or_cut(const wchar_t* path, uint64_t size);
// With `replace`, an existing manifest is written anew.
void manifest_begin(const wchar_t* folder, bool replace = false);
void manifest_add(std::wstring_view name, uint64_t size);
void manifest_finish();

// Waits while another start of this build unpacks or repairs its folder
// (unpack_turn.cpp), then takes the turn and looks at the folder again.
// Returns what the folder is now. Cancel stops the wait.
build_folder take_turn_to_unpack();
// The folder is published or repaired: the next waiting start may look.
void end_turn_to_unpack();

// Private folders of this build whose start has ended (killed, or failed).
void remove_stale_private_folders();
// A fresh private folder beside the published one (named by target_directory),
// under a lock held while this process may use it, made the target directory.
void enter_private_folder();
// The published folder's path, once a private folder is entered.
const wchar_t* published_folder();
// The target directory and the program library's path moved from the
// private folder to the published one.
void follow_to_published_folder();
// Unpacks the attached data into a fresh private folder beside the published
// one, under a lock held while this process may use it; the manifest last.
void unpack_into_private_folder();
// Renames the private folder to the published name, and then removes older
// builds; where another start was first, its folder is taken if complete.
void publish_private_folder();
// Writes the files of the package that are missing or cut into the published
// folder; the others, and files the package does not hold, stay as they are.
// Each is unpacked into a private folder and moved over its damaged one only
// when whole (repair.cpp): a start killed at any instant leaves every file
// either as it was or repaired.
void repair_published_folder(bool write_manifest);
// Removes the builds of the same product beside the published one that no
// process uses, except the newest of them.
void remove_old_builds();
