// The private folder a start unpacks into, with its run lock, its
// publication by one rename, and the removal of private folders no running
// start can use.
#include "cache/cache.h"
#include "cleanup/cleanup.h"
#include "paths/paths.h"
#include "payload/payload.h"

#include <cstdio>
#include <cwchar>

// Names tried per folder: a process id may be reused after a start with it
// was killed, and a lock left elsewhere only skips its number.
constexpr int private_name_attempts = 8;
// Renames tried: a failure finds another start's folder in the way, which is
// taken if complete, or none: then a virus scanner may be holding a file just
// written (Windows renames no folder with a file open in it), and the rename
// is tried again after a pause, for up to a second.
constexpr int publish_attempts = 20;
constexpr DWORD publish_retry_pause_ms = 50;

static wchar_t published_directory[path_capacity];
static wchar_t private_directory[path_capacity];

void remove_stale_private_folders()
{
    wchar_t directory[path_capacity];
    text_copy(directory, target_directory);
    if (!text_cut_at_last_backslash(directory))
        return;
    wchar_t pattern[path_capacity];
    text_copy(pattern, target_directory + text_length(directory) + 1);
    text_append(pattern, private_folder_infix);
    text_append(pattern, L"*");
    sweep_folders(directory, pattern);
}

[[noreturn]] static void report_not_made(DWORD error)
{
    report_system_error(message_write_failed, error);
    end_with_failure();
}

// A fresh folder beside the published one, made with its lock, which is held.
static HANDLE make_private_folder(std::span<wchar_t> folder, SECURITY_ATTRIBUTES& attributes)
{
    wchar_t long_form[long_path_capacity];
    for (int attempt = 0; attempt < private_name_attempts; ++attempt) {
        wchar_t suffix[64];
        _snwprintf(suffix, 64, L"%ls%lu-%d", private_folder_infix,
                   static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        suffix[63] = L'\0';
        text_copy(folder, published_directory);
        text_append(folder, suffix);
        create_parent_directories(folder.data());
        long_path_form(long_form, folder.data());
        if (!CreateDirectoryW(long_form, &attributes))
            continue;  // left by an ended start of this id, or not to be made
        if (HANDLE lock = create_run_lock(folder.data(), attributes))
            return lock;
        RemoveDirectoryW(long_form);
    }
    report_not_made(GetLastError());
}

void enter_private_folder()
{
    text_copy(published_directory, target_directory);
    SECURITY_ATTRIBUTES attributes;
    if (!current_user_only(attributes))
        report_not_made(GetLastError());
    HANDLE lock = make_private_folder(private_directory, attributes);
    own_run_folder(private_directory, lock);
    text_copy(target_directory, private_directory);
}

const wchar_t* published_folder()
{
    return published_directory;
}

// Data that ends the process on a fault takes the private folder with it
// (end_with_failure); data without any entry is found at the end of the stream.
void unpack_into_private_folder()
{
    enter_private_folder();
    manifest_begin(private_directory);
    extract_entries(manifest_add);
    manifest_finish();
    if (program_library_path[0] == L'\0')
        fatal_error(message_bad_data);
}

void follow_to_published_folder()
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
            hold_build_folder();
            // Only now: a sweep must not find the lock free before the rename.
            remove_own_run_folder();
            remove_old_builds();
            return;
        }
        if (GetFileAttributesW(to) == INVALID_FILE_ATTRIBUTES) {
            Sleep(publish_retry_pause_ms);
            continue;
        }
        text_copy(target_directory, published_directory);
        if (inspect_build_folder() == build_folder::complete) {
            remove_own_run_folder();
            return;
        }
        break;
    }
    // Not published (a damaged folder or something else is in the way, or
    // the rename kept failing): this run uses its own folder, kept under its
    // lock until the process ends and removed by a later start.
    text_copy(target_directory, private_directory);
    text_copy(program_library_path, own_library);
}
