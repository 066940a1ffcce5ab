// The program to start: named by the entry beside this library, which lies
// at the top of the unpacked directory.
#include "runner/runner.h"

#include <cstdlib>

static wchar_t library_directory[path_capacity];
static wchar_t program_path[path_capacity];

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

const wchar_t* program_to_start()
{
    find_library_directory();
    if (!named_program_path(program_path, library_directory))
        end_with_failure();
    return program_path;
}
