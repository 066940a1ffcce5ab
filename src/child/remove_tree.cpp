// Deleting the target directory with everything below it, through "\\?\"
// paths that have no MAX_PATH limit; links, also the root, are removed, never followed.
#include "child/child.h"
#include "paths/paths.h"

#include <cwchar>

// Each level keeps one directory search on the stack; a tree deeper than this
// (which only the packaged application can make) keeps its deepest part.
constexpr int deepest_level = 1024;

static wchar_t tree_path[32768];
// The console handler's thread and the main thread may both clean up.
static SRWLOCK tree_lock = SRWLOCK_INIT;

static bool append_component(const wchar_t* name)
{
    if (!text_fits(tree_path, 1 + wcslen(name)))
        return false;
    text_append(tree_path, L"\\");
    text_append(tree_path, name);
    return true;
}

static void remove_entries_below(int depth)
{
    size_t length = text_length(tree_path);
    if (!append_component(L"*"))
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(tree_path, &found);
    tree_path[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
            continue;
        if (!append_component(found.cFileName))
            continue;
        DWORD attributes = found.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(tree_path, attributes & ~FILE_ATTRIBUTE_READONLY);
        bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
        bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (directory && !link && depth < deepest_level)
            remove_entries_below(depth + 1);
        if (directory)
            RemoveDirectoryW(tree_path);
        else
            DeleteFileW(tree_path);
        tree_path[length] = L'\0';
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

void remove_tree(const wchar_t* root)
{
    if (root[0] == L'\0')
        return;
    AcquireSRWLockExclusive(&tree_lock);
    long_path_form(tree_path, root);
    // A link put in the directory's place is removed itself: what it leads to
    // is not the launcher's.
    DWORD attributes = GetFileAttributesW(tree_path);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        remove_entries_below(0);
    RemoveDirectoryW(tree_path);
    ReleaseSRWLockExclusive(&tree_lock);
}
