// Files, paths, variables and the clock as the Windows tests of both suites need them.
#include "test_files.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

// "/a/b" becomes "Z:\a\b". Each byte is widened on its own, so the path has to be ASCII, and it
// has to start with a slash to name a place from the root.
std::wstring from_unix_path(const char* path)
{
    std::wstring out = L"Z:";
    for (const char* c = path; *c; ++c)
        out += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return out;
}

// Works depth first, because RemoveDirectoryW takes only an empty directory. Failures are not
// reported, and a path that does not exist is passed over.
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
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        // An open search handle would keep the directory from going away below.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

std::optional<std::wstring> environment_variable(const wchar_t* name)
{
    // The longest value Windows allows is 32767 characters, so with the terminator it fits in one
    // call.
    std::vector<wchar_t> value(32768);
    // An empty value also gives length 0; clearing the error keeps an earlier
    // ERROR_ENVVAR_NOT_FOUND from making it look unset.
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
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return static_cast<long long>(static_cast<unsigned long long>(now.dwHighDateTime) << 32
                                  | now.dwLowDateTime);
}

// The reverse of from_unix_path: "Z:\bin\ln" becomes "/bin/ln". The drive letter is dropped
// unchecked.
std::wstring unix_path(const std::wstring& path)
{
    std::wstring out = path.substr(2);  // "Z:" is the Unix root
    for (wchar_t& c : out)
        if (c == L'\\')
            c = L'/';
    return out;
}

unsigned long run_unix_program(const wchar_t* program, std::wstring command_line)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, hence the by-value parameter and data().
    if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        throw std::runtime_error("CreateProcessW failed with error " + std::to_string(GetLastError()));
    WaitForSingleObject(process.hProcess, 60000);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return status;
}

void make_unix_link(const std::wstring& link, const std::wstring& target)
{
    // ln takes the target first, the reverse of this function's parameters.
    run_unix_program(L"Z:\\bin\\ln", L"ln -s " + unix_path(target) + L" " + unix_path(link));
    if (!(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
        throw std::runtime_error("the link was not made");
}

}  // namespace harness
