// The environment variables handed from the parent to the child: reading,
// name widening, and the operations that write them.
#include "paths/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

void widen_ascii(const char* text, std::span<wchar_t> output)
{
    text_copy(output, L"");
    for (const char* c = text; *c != '\0'; ++c) {
        char one[2] = {*c, '\0'};
        wchar_t wide[2] = {};
        // Each byte is converted alone, so a lead byte of a multibyte character fails here instead
        // of joining with the next one.
        if (mbstowcs(wide, one, 2) != 1)
            abort();
        text_append(output, {wide, 1});
    }
}

void widen_variable_name(const char* name, std::span<wchar_t, variable_name_capacity> output)
{
    widen_ascii(name, output);
}

wchar_t* env_get(const wchar_t* name)
{
    wchar_t value[environment_value_capacity];
    // A variable that is set but empty gives length 0, which classify_fill calls failed, so it
    // reads as absent, as does a value too long for the buffer.
    if (environment_value(name, value) != fill::fits)
        return nullptr;
    // The copy is on the heap and the caller must free it.
    return _wcsdup(value);
}

wchar_t* env_get_narrow(const char* name)
{
    wchar_t wide_name[variable_name_capacity];
    widen_variable_name(name, wide_name);
    return env_get(wide_name);
}

void env_set_narrow(const char* name, const wchar_t* value)
{
    wchar_t wide_name[variable_name_capacity];
    widen_variable_name(name, wide_name);
    // A null value deletes the variable.
    SetEnvironmentVariableW(wide_name, value);
}

void clear_parent_variables()
{
    // Without these two, {PID} expands to this process's own id and {TIME} takes a new time.
    env_set_narrow(parent_variable, nullptr);
    env_set_narrow(start_variable, nullptr);
}

bool take_child_marker(const wchar_t* parent)
{
    wchar_t* marker = env_get_narrow(child_marker_variable);
    if (marker == nullptr)
        return false;
    // Removed before the comparison, so that even a marker that doesn't match is not inherited by
    // later children.
    env_set_narrow(child_marker_variable, nullptr);
    bool marked = parent != nullptr && wcscmp(marker, parent) == 0;
    free(marker);
    return marked;
}

static void set_to_own_process_id(const char* variable)
{
    char narrow[128];
    snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t wide[128];
    widen_ascii(narrow, wide);
    env_set_narrow(variable, wide);
}

void set_parent_variable()
{
    set_to_own_process_id(parent_variable);
}

void set_application_variables()
{
    text_copy(launcher_directory, own_executable_path(false));
    // "C:\apps\tool.exe" leaves "C:\apps", without the trailing backslash.
    text_cut_at_last_backslash(launcher_directory);
    env_set_narrow(directory_variable, launcher_directory);
    env_set_narrow(argv0_variable, argument_vector[0]);
}

void set_launcher_variables()
{
    set_application_variables();
    // Written in the same decimal form as set_parent_variable uses, since take_child_marker
    // compares text, not numbers.
    set_to_own_process_id(child_marker_variable);
}
