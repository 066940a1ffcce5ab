// The arguments an `exe --run` package passes before the user's: the entry
// "zorvex-run.arguments" beside the program's name, each argument in UTF-8
// ended by a NUL, "{APP_DIR}" in them standing for the unpacked directory.
#include "child/child.h"

#include <cwchar>

static constexpr std::wstring_view directory_placeholder = L"{APP_DIR}";

static wchar_t arguments_entry_path[path_capacity];
static wchar_t fixed_arguments[command_line_capacity];
static wchar_t expanded_argument[command_line_capacity];

static bool arguments_unreadable(DWORD error)
{
    report_system_error_about("Error, couldn't read the program's arguments from '",
                              arguments_entry_path, "'.", error);
    return false;
}

// The entry's text into fixed_arguments; `units` gets its length. A package
// without fixed arguments has no such entry: zero units.
static bool read_fixed_arguments(const wchar_t* directory, int* units)
{
    text_copy(arguments_entry_path, directory);
    text_append(arguments_entry_path, L"\\");
    text_append(arguments_entry_path, arguments_entry);
    DWORD error = read_small_text_file(arguments_entry_path, fixed_arguments, units);
    if (error == ERROR_FILE_NOT_FOUND)
        return true;
    if (error != ERROR_SUCCESS)
        return arguments_unreadable(error);
    // Each argument, the last too, ends with a NUL.
    return *units == 0 || fixed_arguments[*units - 1] == L'\0' ||
           arguments_unreadable(ERROR_INVALID_DATA);
}

// `argument` with every "{APP_DIR}" replaced by `directory`, into expanded_argument.
static const wchar_t* expand_directory(const wchar_t* argument, const wchar_t* directory)
{
    text_copy(expanded_argument, L"");
    for (const wchar_t* at = argument;;) {
        const wchar_t* placeholder = wcsstr(at, directory_placeholder.data());
        if (placeholder == nullptr) {
            text_append(expanded_argument, at);
            return expanded_argument;
        }
        text_append(expanded_argument, {at, static_cast<size_t>(placeholder - at)});
        text_append(expanded_argument, directory);
        at = placeholder + directory_placeholder.size();
    }
}

bool join_program_arguments(std::span<wchar_t> line, int count, const wchar_t* const* vector,
                            const wchar_t* directory)
{
    int units = 0;
    if (!read_fixed_arguments(directory, &units))
        return false;
    join_arguments(line, 1, vector);
    for (int at = 0; at < units; at += static_cast<int>(wcslen(fixed_arguments + at)) + 1) {
        text_append(line, L" ");
        append_quoted_argument(line, expand_directory(fixed_arguments + at, directory));
    }
    for (int j = 1; j < count; ++j) {
        text_append(line, L" ");
        append_quoted_argument(line, vector[j]);
    }
    return true;
}
