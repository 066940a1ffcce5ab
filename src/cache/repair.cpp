// The repair of a published build: its missing or cut files unpacked into a
// private folder and each moved over its damaged one once whole.
#include "cache/cache.h"
#include "cleanup/cleanup.h"
#include "paths/paths.h"
#include "payload/payload.h"

// A move is tried for up to a second: a virus scanner may be holding the
// file just written.
constexpr int move_attempts = 20;
constexpr DWORD move_retry_pause_ms = 50;

static bool manifest_rewritten;

// `path`, an entry's path in the private folder, as it is in the published one.
static void published_path_of(std::span<wchar_t> published, const wchar_t* path)
{
    text_copy(published, published_folder());
    text_append(published, path + text_length(target_directory));
}

static bool published_file_missing_or_cut(const wchar_t* path, uint64_t size)
{
    wchar_t published[path_capacity];
    published_path_of(published, path);
    return entry_missing_or_cut(published, size);
}

// The file of `name`, when this repair wrote it, replaces the damaged one in
// one step: the name then leads to the old file or to the whole new one.
static void move_into_published_folder(std::wstring_view name)
{
    wchar_t written[path_capacity];
    text_copy(written, target_directory);
    text_append(written, L"\\");
    text_append(written, name);
    wchar_t from[long_path_capacity];
    long_path_form(from, written);
    if (GetFileAttributesW(from) == INVALID_FILE_ATTRIBUTES)
        return;  // whole in the build, or moved already under another record
    wchar_t published[path_capacity];
    published_path_of(published, written);
    create_parent_directories(published);
    wchar_t to[long_path_capacity];
    long_path_form(to, published);
    for (int attempt = 1; !MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING); ++attempt) {
        if (attempt == move_attempts) {
            report_system_error(message_write_failed, GetLastError());
            end_with_failure();
        }
        Sleep(move_retry_pause_ms);
    }
}

// Called for each entry once its file is whole (or was skipped).
static void entry_written(std::wstring_view name, uint64_t size)
{
    move_into_published_folder(name);
    if (manifest_rewritten)
        manifest_add(name, size);
}

// The manifest, where it is written anew, is written in place and ends only
// after the last file: until then it is unreadable, and a later start
// repairs again. A failure removes the private folder, with what it holds.
void repair_published_folder(bool write_manifest)
{
    enter_private_folder();
    manifest_rewritten = write_manifest;
    if (write_manifest)
        manifest_begin(published_folder(), true);
    extract_entries(entry_written, published_file_missing_or_cut);
    if (write_manifest)
        manifest_finish();
    if (program_library_path[0] == L'\0')
        fatal_error(message_bad_data);
    follow_to_published_folder();
    remove_own_run_folder();
    hold_build_folder();
}
