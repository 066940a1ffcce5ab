// The "\\?\" form of a path, in which the file system calls take paths beyond
// MAX_PATH characters also where long paths are not enabled by policy.
#include "paths/paths.h"

#include <cwchar>

// "C:\x" becomes "\\?\C:\x" and "\\server\share\x" "\\?\UNC\server\share\x";
// a path in that form already, a device path ("\\.\x") and a relative path,
// which cannot take the prefix, stay as they are.
void long_path_form(std::span<wchar_t> buffer, const wchar_t* path)
{
    bool unc = path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.';
    bool drive = path[0] != L'\0' && path[1] == L':' && path[2] == L'\\';
    if (unc) {
        text_copy(buffer, L"\\\\?\\UNC");
        text_append(buffer, path + 1);
    } else if (drive) {
        text_copy(buffer, L"\\\\?\\");
        text_append(buffer, path);
    } else {
        text_copy(buffer, path);
    }
}
