// The program an `exe --run` package starts: its entry name, in UTF-8, is the
// entry "zorvex-run.program" beside the ready runner; and the report of its failed start.
#include "child/child.h"
#include "payload/entry_name_rules.h"

static wchar_t name_entry_path[path_capacity];

static bool name_unreadable(DWORD error)
{
    report_system_error_about("Error, couldn't read the program's name from '", name_entry_path,
                              "'.", error);
    return false;
}

// The name, at most name.size() - 1 units, into `name`.
static bool read_program_name(std::span<wchar_t> name)
{
    int units = 0;
    DWORD error = read_small_text_file(name_entry_path, name.first(name.size() - 1), &units);
    if (error != ERROR_SUCCESS)
        return name_unreadable(error);
    if (units == 0)
        return name_unreadable(ERROR_INVALID_DATA);
    name[units] = L'\0';
    return true;
}

void report_program_start_failed(const wchar_t* program, DWORD error)
{
    report_system_error_about("Error, couldn't start '", program, "'.", error);
}

bool named_program_path(std::span<wchar_t> path, const wchar_t* directory)
{
    text_copy(name_entry_path, directory);
    text_append(name_entry_path, L"\\");
    text_append(name_entry_path, program_name_entry);
    static wchar_t name[name_capacity];
    if (!read_program_name(name))
        return false;
    // The name is an entry name like any other: relative, inside the folder,
    // no device. A package that breaks the rules is damaged data.
    if (!entry_name_rules::is_safe(std::wstring_view(name)))
        fatal_error(message_bad_data);
    text_copy(path, directory);
    text_append(path, L"\\");
    text_append(path, name);
    return true;
}
