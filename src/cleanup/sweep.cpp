// The sweep of folders that earlier runs left behind (killed, crashed, or
// outlived by a copy the application started): only those whose lock shows
// that a launcher made them for this user and that no process uses them.
#include "cleanup/cleanup.h"
#include "paths/paths.h"

#include <cwchar>

namespace {

bool ends_with(std::wstring_view text, std::wstring_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

HANDLE find_first_in(const wchar_t* directory, const wchar_t* pattern, WIN32_FIND_DATAW& found)
{
    wchar_t path[path_capacity];
    text_copy(path, directory);
    if (!text_fits(path, 1 + wcslen(pattern)))
        return INVALID_HANDLE_VALUE;
    text_append(path, L"\\");
    text_append(path, pattern);
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, path);
    return FindFirstFileExW(long_form, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
}

// Driven by the locks: a folder without one is never a launcher's, so folders
// that merely look like one cost nothing beyond the listing.
void sweep_folders(const wchar_t* directory, const wchar_t* pattern)
{
    WIN32_FIND_DATAW found;
    HANDLE search = find_first_in(directory, pattern, found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    wchar_t path[path_capacity];
    text_copy(path, directory);
    size_t directory_length = text_length(path);
    // The pattern matches short 8.3 names too: only names that begin with
    // the text before its first "*" count.
    std::wstring_view prefix(pattern, wcscspn(pattern, L"*?"));
    std::wstring_view lock_suffix = run_lock_suffix;
    do {
        std::wstring_view name = found.cFileName;
        if (name.substr(0, prefix.size()) != prefix || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            || !ends_with(name, lock_suffix))
            continue;
        name.remove_suffix(lock_suffix.size());
        path[directory_length] = L'\0';
        if (!text_fits(path, 1 + name.size()))
            continue;
        text_append(path, L"\\");
        text_append(path, name);
        // Its folder, or the lock alone where a run was killed between the two.
        remove_unused_run_folder(path, true);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
