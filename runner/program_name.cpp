// Reading the program's name: the UTF-8 entry "zorvex-run.program" beside this
// library holds the program's entry name, relative to the unpacked directory.
#include "runner/runner.h"

#include <cstdlib>

static wchar_t library_directory[path_capacity];
static wchar_t name_entry_path[path_capacity];
static wchar_t program_path[path_capacity];

[[noreturn]] static void name_unreadable(DWORD error)
{
    report_system_error_about("Error, couldn't read the program's name from '", name_entry_path,
                              "'.", error);
    exit(2);
}

static void find_library_directory()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                                | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<const wchar_t*>(&program_to_start), &self)
        || module_file_name(library_directory, self) != fill::fits)
        abort();
    text_cut_at_last_backslash(library_directory);
}

// The name, at most name_capacity - 1 units, into `name`.
static void read_program_name(std::span<wchar_t> name)
{
    HANDLE file = CreateFileW(name_entry_path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        name_unreadable(GetLastError());
    static char bytes[3 * name_capacity];
    DWORD size = 0;
    BOOL read = ReadFile(file, bytes, sizeof bytes, &size, nullptr);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!read)
        name_unreadable(error);
    int units = size == sizeof bytes ? 0
                                     : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes,
                                                           static_cast<int>(size), name.data(),
                                                           static_cast<int>(name.size() - 1));
    if (units <= 0)
        name_unreadable(ERROR_INVALID_DATA);
    name[units] = L'\0';
}

const wchar_t* program_to_start()
{
    find_library_directory();
    text_copy(name_entry_path, library_directory);
    text_append(name_entry_path, L"\\");
    text_append(name_entry_path, program_name_entry);
    static wchar_t name[name_capacity];
    read_program_name(name);
    text_copy(program_path, library_directory);
    text_append(program_path, L"\\");
    text_append(program_path, name);
    return program_path;
}
