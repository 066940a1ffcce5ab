// The running executable's plain and resolved paths, the resolved form being
// what tells two copies of one file apart from copies of equal bytes.
#include "paths/paths.h"

#include <cstdlib>
#include <cwchar>

static wchar_t plain_executable_path[executable_path_capacity];
static wchar_t resolved_executable_path[executable_path_capacity];

const wchar_t* own_executable_path(bool resolved)
{
    wchar_t* path = resolved ? resolved_executable_path : plain_executable_path;
    if (path[0] == L'\0') {
        // A failed call leaves the buffer empty and the next call tries again.
        module_file_name({path, executable_path_capacity});
        text_length({path, executable_path_capacity});
        if (resolved && path[0] != L'\0')
            resolve_final_path({path, executable_path_capacity});
    }
    return path;
}

static bool starts_with(const wchar_t* text, const wchar_t* prefix)
{
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

void rewrite_final_path_prefix(std::span<wchar_t> path)
{
    wchar_t* text = path.data();
    if (starts_with(text, L"\\\\?\\") && text_length(path) > 5 && text[5] == L':')
        wmemmove(text, text + 4, text_length(path) - 4 + 1);
    if (starts_with(text, L"\\\\?\\UNC\\")) {
        wmemmove(text, text + 6, text_length(path) - 6 + 1);
        text[0] = L'\\';
    }
}

void resolve_final_path(std::span<wchar_t> path)
{
    HANDLE file = CreateFileW(path.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        abort();
    text_length(path);
    fill result = final_path_of(file, path);
    CloseHandle(file);
    if (result == fill::too_small)
        abort();
    rewrite_final_path_prefix(path);
    shorten_directory_part(path);
}

// Replaces the whole text in `path` by its short form, when there is one.
static void shorten_whole(std::span<wchar_t> path)
{
    DWORD needed = short_path_size(path.data());
    if (needed == 0)
        return;
    wchar_t* shortened = static_cast<wchar_t*>(malloc((needed + 1) * sizeof(wchar_t)));
    if (shortened == nullptr)
        abort();
    fill result = short_path_of(path.data(), {shortened, needed});
    if (result == fill::too_small)
        abort();
    if (result == fill::fits)
        text_copy(path, shortened);
    free(shortened);
}

void shorten_directory_part(std::span<wchar_t> path)
{
    wchar_t* last = wcsrchr(path.data(), L'\\');
    if (last == nullptr) {
        shorten_whole(path);
        return;
    }
    wchar_t* last_component = _wcsdup(last + 1);
    if (last_component == nullptr)
        abort();
    *last = L'\0';
    shorten_whole(path);
    text_append(path, L"\\");
    text_append(path, last_component);
    free(last_component);
}
