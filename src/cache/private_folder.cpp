// The private folder a start unpacks into, its lock, its publication by one
// rename, and the removal of private folders no running start can use.
#include "cache/cache.h"
#include "child/child.h"
#include "paths/paths.h"
#include "payload/payload.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

// Names tried per folder: a process id may be reused after a start with it
// was killed, and a lock left open elsewhere only skips its number.
constexpr int private_name_attempts = 8;
// Renames tried: a failure finds another start's folder in the way, which is
// taken or moved aside before the next one, or none: then a virus scanner may
// be holding a file just written (Windows renames no folder with a file open
// in it), and the rename is tried again after a pause, for up to a second.
constexpr int publish_attempts = 20;
constexpr DWORD publish_retry_pause_ms = 50;

static wchar_t published_directory[path_capacity];
static wchar_t private_directory[path_capacity];
static HANDLE private_lock = INVALID_HANDLE_VALUE;

static void lock_path_of(std::span<wchar_t> lock, const wchar_t* folder)
{
    wchar_t path[path_capacity];
    text_copy(path, folder);
    text_append(path, L".lock");
    long_path_form(lock, path);
}

// The lock beside a private folder is open, without sharing its deletion,
// for as long as a process may use the folder; the system deletes it when
// the process ends, however it ends. So a folder whose lock can be deleted,
// or is gone, belongs to no running start.
static bool nobody_holds_lock_of(const wchar_t* folder)
{
    wchar_t lock[long_path_capacity];
    lock_path_of(lock, folder);
    return DeleteFileW(lock) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void remove_stale_private_folders()
{
    // "<published>.partial-": the folder it is in, and the prefix of names.
    wchar_t prefix[path_capacity];
    text_copy(prefix, target_directory);
    text_append(prefix, private_folder_infix);
    wchar_t path[path_capacity];
    text_copy(path, prefix);
    text_append(path, L"*");
    wchar_t pattern[long_path_capacity];
    long_path_form(pattern, path);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    text_cut_at_last_backslash(path);
    size_t parent_length = text_length(path);
    const wchar_t* name_prefix = prefix + parent_length + 1;
    do {
        // Only the prefix counts (a pattern matches short 8.3 names too), and
        // only folders: locks vanish with their process.
        bool own_kind = wcsncmp(found.cFileName, name_prefix, wcslen(name_prefix)) == 0;
        if (!own_kind || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        path[parent_length] = L'\0';
        text_append(path, L"\\");
        text_append(path, found.cFileName);
        if (nobody_holds_lock_of(path))
            remove_tree(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// A fresh name beside the published folder and its lock, taken: the lock is
// made new, so no other process can hold a lock of the same name.
static HANDLE take_private_name(std::span<wchar_t> folder)
{
    SECURITY_ATTRIBUTES attributes;
    if (!current_user_only(attributes)) {
        report_system_error(message_write_failed, GetLastError());
        exit(2);
    }
    for (int attempt = 0; attempt < private_name_attempts; ++attempt) {
        wchar_t suffix[64];
        _snwprintf(suffix, 64, L"%ls%lu-%d", private_folder_infix,
                   static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        suffix[63] = L'\0';
        text_copy(folder, published_directory);
        text_append(folder, suffix);
        create_parent_directories(folder.data());
        wchar_t lock[long_path_capacity];
        lock_path_of(lock, folder.data());
        HANDLE taken = CreateFileW(lock, GENERIC_WRITE | DELETE, 0, &attributes, CREATE_NEW,
                                   FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (taken == INVALID_HANDLE_VALUE)
            continue;
        // The name's folder, if any, was left by an ended start of this id.
        remove_tree(folder.data());
        return taken;
    }
    report_system_error(message_write_failed, GetLastError());
    exit(2);
}

static void release_private_lock()
{
    CloseHandle(private_lock);
    private_lock = INVALID_HANDLE_VALUE;
}

// Data that ends the process on a fault leaves the folder behind until a
// later start; data without any entry is found at the end of the stream.
void unpack_into_private_folder()
{
    text_copy(published_directory, target_directory);
    private_lock = take_private_name(private_directory);
    SECURITY_ATTRIBUTES attributes;
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, private_directory);
    if (!current_user_only(attributes) || !CreateDirectoryW(long_form, &attributes)) {
        report_system_error(message_write_failed, GetLastError());
        exit(2);
    }
    text_copy(target_directory, private_directory);
    manifest_begin(private_directory);
    extract_entries(manifest_add);
    manifest_finish();
    if (program_library_path[0] == L'\0')
        fatal_error(message_bad_data);
}

// Swaps a published folder that failed its check for a private name, and
// removes it; false when it cannot be moved, as while another process runs
// from it (Windows does not rename a folder with files open in it).
static bool move_damaged_folder_aside()
{
    wchar_t aside[path_capacity];
    HANDLE aside_lock = take_private_name(aside);
    wchar_t from[long_path_capacity];
    wchar_t to[long_path_capacity];
    long_path_form(from, published_directory);
    long_path_form(to, aside);
    bool moved = MoveFileExW(from, to, 0);
    if (moved)
        remove_tree(aside);
    CloseHandle(aside_lock);
    return moved;
}

// The program library's path, moved from the private folder to the
// published one.
static void follow_to_published_folder()
{
    wchar_t library[name_capacity];
    text_copy(library, published_directory);
    text_append(library, program_library_path + text_length(private_directory));
    text_copy(program_library_path, library);
    text_copy(target_directory, published_directory);
}

void publish_private_folder()
{
    wchar_t from[long_path_capacity];
    wchar_t to[long_path_capacity];
    long_path_form(from, private_directory);
    long_path_form(to, published_directory);
    wchar_t own_library[name_capacity];
    text_copy(own_library, program_library_path);
    for (int attempt = 0; attempt < publish_attempts; ++attempt) {
        if (MoveFileExW(from, to, 0)) {
            follow_to_published_folder();
            release_private_lock();  // only now: a removal must not find it before the rename
            return;
        }
        if (GetFileAttributesW(to) == INVALID_FILE_ATTRIBUTES) {
            Sleep(publish_retry_pause_ms);
            continue;
        }
        text_copy(target_directory, published_directory);
        if (published_folder_is_complete()) {
            remove_tree(private_directory);
            release_private_lock();
            return;
        }
        if (!move_damaged_folder_aside())
            break;
    }
    // Not published (a folder in use is in the way, or the rename kept
    // failing): this run uses its own folder, kept under its lock until the
    // process ends and removed by a later start.
    text_copy(target_directory, private_directory);
    text_copy(program_library_path, own_library);
}
