// Creating the directories that entry names imply, with a cache of those
// known to exist, seeded with the home directory.
#include "paths/paths.h"
#include "payload/payload.h"

#include <cstdlib>
#include <cwchar>

static wchar_t* created_directory_cache[created_directory_cache_capacity];
static size_t created_directory_count;

static void remember_directory(const wchar_t* path)
{
    if (created_directory_count == created_directory_cache_capacity)
        return;
    // Without memory the path is simply not cached: it is only a shortcut.
    if (wchar_t* copy = _wcsdup(path))
        created_directory_cache[created_directory_count++] = copy;
}

static void seed_with_home_directory()
{
    wchar_t home[path_capacity];
    if (!expand_spec(home, L"{HOME}"))
        report_spec_error(L"{HOME}");
    remember_directory(home);
}

// Newest first: files come folder by folder, so the folder of the last file
// is almost always the one asked for, whatever the number of folders.
static bool is_cached(const wchar_t* path)
{
    for (size_t i = created_directory_count; i > 0; --i) {
        if (wcscmp(created_directory_cache[i - 1], path) == 0)
            return true;
    }
    return false;
}

bool ensure_directory(const wchar_t* path)
{
    if (created_directory_count == 0)
        seed_with_home_directory();
    if (is_cached(path))
        return true;
    if (wcslen(path) == 2 && path[1] == L':')
        return true;  // a drive such as C:
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, path);
    if (!CreateDirectoryW(long_form, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    remember_directory(path);
    return true;
}

// The last backslash that is not the first unit, or null.
static wchar_t* last_inner_backslash(wchar_t* path)
{
    wchar_t* last = wcsrchr(path, L'\\');
    return last == path ? nullptr : last;
}

// Walks up from the parent of `path` to the first level that exists, then
// creates the missing levels outermost first. One buffer holds every level:
// walking up puts a NUL at each cut backslash, walking down restores them.
void create_parent_directories(const wchar_t* path)
{
    if (path == nullptr)
        abort();
    wchar_t work[path_capacity];
    text_copy(work, path);
    wchar_t* cut = last_inner_backslash(work);
    if (cut == nullptr)
        return;
    *cut = L'\0';
    size_t parent_length = cut - work;
    while (!ensure_directory(work)) {
        cut = last_inner_backslash(work);
        if (cut == nullptr) {
            ensure_directory(work);
            break;
        }
        *cut = L'\0';
    }
    for (size_t length = wcslen(work); length < parent_length; length = wcslen(work)) {
        work[length] = L'\\';
        ensure_directory(work);
    }
}
