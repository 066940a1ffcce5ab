// The reporting operations: one fixed line per failure, then the end of the
// process. Nothing written here is checked; there may be no stream at all.
#include "launcher/launcher.h"

#include <cstdio>
#include <cstdlib>

void fatal_error(const char* message)
{
    puts(message);
    exit(2);
}

void report_system_error(const char* message, DWORD error)
{
    constexpr DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS
                            | FORMAT_MESSAGE_FROM_SYSTEM;
    char* text = nullptr;
    // The text keeps the system's own line break; its buffer is not released
    // since the caller ends the process right after.
    DWORD length = FormatMessageA(flags, nullptr, error, 1033, reinterpret_cast<char*>(&text), 0,
                                  nullptr);
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, static_cast<long>(error),
            length != 0 && text != nullptr ? text : "");
}

void report_spec_error(const wchar_t* spec)
{
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
    abort();
}

void report_open_failed(const wchar_t* path)
{
    fprintf(stderr, "Error, failed to open '%ls' for writing.\n", path);
    exit(2);
}
