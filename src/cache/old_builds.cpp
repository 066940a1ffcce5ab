// Older builds of the same product beside the one just published: each new
// build adds a folder, so the newest two are kept and the others go once no
// process uses them (a running one holds its manifest open).
#include "cache/cache.h"
#include "cleanup/cleanup.h"
#include "paths/paths.h"

#include <cstring>
#include <cwchar>

namespace {

// A folder beside the published one that a launcher published: a directory
// (no link), not a private folder, with a manifest. Its time is the manifest's
// last write, when the build was unpacked (or last repaired).
bool older_build(const WIN32_FIND_DATAW& found, const wchar_t* directory, std::span<wchar_t> path,
                 FILETIME& unpacked)
{
    std::wstring_view name = found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || name == L"." || name == L".."
        || name.find(private_folder_infix) != name.npos)
        return false;
    text_copy(path, directory);
    if (!text_fits(path, 2 + name.size() + wcslen(manifest_name)))
        return false;
    text_append(path, L"\\");
    text_append(path, name);
    if (_wcsicmp(path.data(), target_directory) == 0)
        return false;
    size_t folder_length = text_length(path);
    text_append(path, L"\\");
    text_append(path, manifest_name);
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, path.data());
    WIN32_FILE_ATTRIBUTE_DATA manifest;
    bool listed = GetFileAttributesExW(long_form, GetFileExInfoStandard, &manifest)
                  && !(manifest.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    path[folder_length] = L'\0';
    unpacked = manifest.ftLastWriteTime;
    return listed;
}

// Calls `visit` for each older build beside the published folder.
template <class Visit>
void for_each_older_build(Visit visit)
{
    wchar_t directory[path_capacity];
    text_copy(directory, target_directory);
    if (!text_cut_at_last_backslash(directory))
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = find_first_in(directory, L"*", found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    wchar_t path[path_capacity];
    do {
        FILETIME unpacked;
        if (older_build(found, directory, path, unpacked))
            visit(path, unpacked);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The manifest taken alone: no running process holds it, and none can open
// it until the folder is gone.
HANDLE claim_manifest(const wchar_t* folder)
{
    wchar_t path[path_capacity];
    text_copy(path, folder);
    text_append(path, L"\\");
    text_append(path, manifest_name);
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, path);
    HANDLE claimed = CreateFileW(long_form, GENERIC_READ | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return claimed == INVALID_HANDLE_VALUE ? nullptr : claimed;
}

}  // namespace

void remove_old_builds()
{
    FILETIME newest = {};
    wchar_t kept[path_capacity] = L"";
    for_each_older_build([&](const wchar_t* folder, FILETIME unpacked) {
        if (kept[0] == L'\0' || CompareFileTime(&unpacked, &newest) > 0) {
            newest = unpacked;
            text_copy(kept, folder);
        }
    });
    for_each_older_build([&](const wchar_t* folder, FILETIME) {
        if (wcscmp(folder, kept) == 0)
            return;
        HANDLE claimed = claim_manifest(folder);
        if (claimed == nullptr)
            return;
        bool unused = tree_is_unused(folder);
        if (unused)
            remove_tree(folder);
        // The manifest goes when the claim lets go of it, and the folder
        // after it.
        CloseHandle(claimed);
        if (unused)
            remove_tree(folder);
    });
}
