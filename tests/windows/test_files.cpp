// Files, paths, variables and the clock as the Windows tests of both suites need them.
#include "test_files.h"

#include <windows.h>

#include <vector>

namespace harness {

std::wstring from_unix_path(const char* path)
{
    std::wstring out = L"Z:";
    for (const char* c = path; *c; ++c)
        out += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return out;
}

void remove_tree(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

std::optional<std::wstring> environment_variable(const wchar_t* name)
{
    std::vector<wchar_t> value(32768);
    SetLastError(0);
    DWORD length = GetEnvironmentVariableW(name, value.data(), value.size());
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    return std::wstring(value.data(), length);
}

long long system_time_now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<long long>(static_cast<unsigned long long>(now.dwHighDateTime) << 32
                                  | now.dwLowDateTime);
}

}  // namespace harness
