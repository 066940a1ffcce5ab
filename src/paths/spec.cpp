// Spec expansion: a template with {NAME} placeholders turned into a path in a
// caller's buffer. A literal that does not fit is a false result; a value that
// does not fit ends the process.
#include "paths/paths.h"
#include "resources/build_constants.h"

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

enum class placeholder {
    temp, program, program_base, program_dir, pid, home, cache_dir, product, version, time
};

static constexpr struct {
    const wchar_t* name;
    placeholder kind;
} placeholder_names[] = {
    {L"TEMP", placeholder::temp},       {L"PROGRAM", placeholder::program},
    {L"PROGRAM_BASE", placeholder::program_base}, {L"PROGRAM_DIR", placeholder::program_dir},
    {L"PID", placeholder::pid},         {L"HOME", placeholder::home},
    {L"CACHE_DIR", placeholder::cache_dir}, {L"PRODUCT", placeholder::product},
    {L"VERSION", placeholder::version}, {L"TIME", placeholder::time},
};

// Directory values lose their trailing backslashes, and so does the text
// before them, so that the spec's own "\" joins them.
static void remove_trailing_backslashes(std::span<wchar_t> output)
{
    for (size_t length = text_length(output); length > 0 && output[length - 1] == L'\\'; --length)
        output[length - 1] = L'\0';
}

static void append_temp(std::span<wchar_t> output)
{
    // A failing call or a path that does not fit gives the empty value.
    temp_directory(output.subspan(text_length(output)));
}

static bool append_folder(std::span<wchar_t> output, int folder)
{
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return false;
    text_append(output, path);
    return true;
}

static void append_program(std::span<wchar_t> output)
{
    if (argument_vector == nullptr || argument_count < 1 || argument_vector[0] == nullptr)
        abort();
    text_append(output, argument_vector[0]);
}

static bool ends_with_exe(const wchar_t* text)
{
    size_t length = wcslen(text);
    return length >= 4 && _wcsicmp(text + length - 4, L".exe") == 0;
}

// {PROGRAM_BASE} and {PROGRAM_DIR}: {PROGRAM} expanded in place, then trimmed.
static bool append_program_part(std::span<wchar_t> output, placeholder part)
{
    std::span<wchar_t> value = output.subspan(text_length(output));
    if (!expand_spec(value, L"{PROGRAM}"))
        return false;
    if (part == placeholder::program_base) {
        if (ends_with_exe(value.data()))
            value[text_length(value) - 4] = L'\0';
    } else {
        text_cut_at_last_backslash(value);
    }
    return true;
}

static void append_pid(std::span<wchar_t> output)
{
    if (wchar_t* parent = env_get_narrow(parent_variable)) {
        for (const wchar_t* c = parent; *c != L'\0'; ++c) {
            if (!iswctype(*c, _DIGIT))
                abort();
        }
        text_append(output, parent);
        free(parent);
        return;
    }
    char narrow[128];
    snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t wide[128];
    widen_ascii(narrow, wide);
    text_append(output, wide);
}

static bool all_ascii_digits(const wchar_t* text)
{
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        if (*c < L'0' || *c > L'9')
            return false;
    }
    return true;
}

// {TIME} keeps what it produced in the environment, so that later expansions
// and the child that inherits the environment produce the same text. An
// inherited value is taken only when it is a number as {TIME} writes it: the
// text ends up in a directory that is deleted with everything below it, so a
// separator or a ".." in it must not reach the path.
static void append_time(std::span<wchar_t> output)
{
    if (wchar_t* start = env_get_narrow(start_variable)) {
        bool usable = all_ascii_digits(start);
        if (usable)
            text_append(output, start);
        free(start);
        if (usable)
            return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    long long count = static_cast<long long>(
        static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
    wchar_t text[32];
    _snwprintf(text, 32, L"%lld", count);
    text[31] = L'\0';
    env_set_narrow(start_variable, text);
    text_append(output, text);
}

static bool append_placeholder(std::span<wchar_t> output, const wchar_t* name)
{
    for (const auto& known : placeholder_names) {
        if (_wcsicmp(name, known.name) != 0)
            continue;
        switch (known.kind) {
        case placeholder::temp:
            append_temp(output);
            remove_trailing_backslashes(output);
            return true;
        case placeholder::home:
        case placeholder::cache_dir:
            if (!append_folder(output, known.kind == placeholder::home ? CSIDL_PROFILE
                                                                       : CSIDL_LOCAL_APPDATA))
                return false;
            remove_trailing_backslashes(output);
            return true;
        case placeholder::program:
            append_program(output);
            return true;
        case placeholder::program_base:
        case placeholder::program_dir:
            return append_program_part(output, known.kind);
        case placeholder::pid:
            append_pid(output);
            return true;
        case placeholder::product:
            text_append(output, product_text);
            return true;
        case placeholder::version:
            text_append(output, version_text);
            return true;
        case placeholder::time:
            append_time(output);
            return true;
        }
    }
    return false;
}

bool expand_spec(std::span<wchar_t> output, const wchar_t* spec)
{
    wchar_t name[name_capacity];
    size_t name_length = 0;
    bool inside = false;
    bool name_too_long = false;
    text_copy(output, L"");
    for (const wchar_t* c = spec; *c != L'\0'; ++c) {
        if (*c == L'{') {  // also inside: the name starts over
            inside = true;
            name_length = 0;
            name_too_long = false;
        } else if (inside && *c == L'}') {
            inside = false;
            name[name_length] = L'\0';
            // A name longer than the buffer cannot be one of the known ones.
            if (name_too_long || !append_placeholder(output, name))
                return false;
        } else if (inside) {
            if (name_length + 1 < name_capacity)
                name[name_length++] = *c;
            else
                name_too_long = true;
        } else {
            // A stray "}" outside a placeholder is taken literally.
            if (!text_fits(output, 1))
                return false;
            text_append(output, {c, 1});
        }
    }
    return true;  // an unclosed placeholder is dropped
}
