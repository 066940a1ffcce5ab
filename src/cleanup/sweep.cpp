// The sweep of folders that earlier runs left behind (killed, crashed, or
// outlived by a copy the application started): only those whose lock shows
// that a launcher made them for this user and that no process uses them.
#include "cleanup/cleanup.h"
#include "paths/paths.h"
#include "resources/build_constants.h"

#include <cwchar>

namespace {

bool ends_with(std::wstring_view text, std::wstring_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

void sweep_folders(const wchar_t* directory, const wchar_t* pattern)
{
    wchar_t path[path_capacity];
    text_copy(path, directory);
    size_t directory_length = text_length(path);
    if (!text_fits(path, 1 + wcslen(pattern)))
        return;
    text_append(path, L"\\");
    text_append(path, pattern);
    // The pattern matches short 8.3 names too: only names that begin with
    // the text before its first "*" count.
    std::wstring_view prefix(pattern, wcscspn(pattern, L"*?"));
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, path);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(long_form, FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return;
    std::wstring_view lock_suffix = run_lock_suffix;
    do {
        std::wstring_view name = found.cFileName;
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        bool folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // A lock whose folder is gone (a run killed between the two) goes too.
        bool lock = !folder && ends_with(name, lock_suffix);
        if (!folder && !lock)
            continue;
        if (lock)
            name.remove_suffix(lock_suffix.size());
        path[directory_length] = L'\0';
        if (!text_fits(path, 1 + name.size()))
            continue;
        text_append(path, L"\\");
        text_append(path, name);
        if (lock && path_exists(path))
            continue;  // the folder's own turn
        remove_unused_run_folder(path, true);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The target spec's directory and its last component with every placeholder
// as "*": "{TEMP}\onefile_{PID}_{TIME}" gives TEMP and "onefile_*_*".
void sweep_left_behind_folders()
{
    wchar_t directory[path_capacity];
    text_copy(directory, target_directory);
    if (!text_cut_at_last_backslash(directory))
        return;
    const wchar_t* last = wcsrchr(target_spec, L'\\');
    wchar_t pattern[name_capacity] = L"";
    bool inside = false;
    for (const wchar_t* c = last != nullptr ? last + 1 : target_spec; *c != L'\0'; ++c) {
        if (*c == L'{')
            inside = true;
        if (!inside && !text_fits(pattern, 1))
            return;
        if (!inside)
            text_append(pattern, {c, 1});
        if (*c == L'}') {
            inside = false;
            if (!text_fits(pattern, 1))
                return;
            text_append(pattern, L"*");
        }
    }
    if (pattern[0] == L'\0' || pattern[0] == L'*')
        return;  // a name without a fixed beginning could be anybody's
    sweep_folders(directory, pattern);
}
