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

// The system's text for an error number, with its own closing line break;
// the buffer is not released since the caller ends the process right after.
static const char* system_error_text(DWORD error)
{
    constexpr DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS
                            | FORMAT_MESSAGE_FROM_SYSTEM;
    char* text = nullptr;
    DWORD length = FormatMessageA(flags, nullptr, error, 1033, reinterpret_cast<char*>(&text), 0,
                                  nullptr);
    return length != 0 && text != nullptr ? text : "";
}

void report_system_error(const char* message, DWORD error)
{
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, static_cast<long>(error),
            system_error_text(error));
}

static bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
static bool is_low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

size_t utf8_from_wide(std::span<char> output, const wchar_t* text)
{
    size_t length = 0;
    auto put = [&](unsigned byte) {
        if (length + 1 >= output.size())
            abort();
        output[length++] = static_cast<char>(byte);
    };
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        unsigned long code = *c;
        if (is_high_surrogate(*c) && is_low_surrogate(c[1])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (c[1] - 0xDC00);
            ++c;
        } else if (is_high_surrogate(*c) || is_low_surrogate(*c)) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            put(code);
        } else if (code < 0x800) {
            put(0xC0 | code >> 6);
            put(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            put(0xE0 | code >> 12);
            put(0x80 | (code >> 6 & 0x3F));
            put(0x80 | (code & 0x3F));
        } else {
            put(0xF0 | code >> 18);
            put(0x80 | (code >> 12 & 0x3F));
            put(0x80 | (code >> 6 & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }
    output[length] = '\0';
    return length;
}

// The text in UTF-8, in the one buffer every message with a path or spec
// uses: the C runtime's own conversion of "%ls" stops at the first character
// outside ASCII. Three bytes per unit cover every text the launcher holds.
static const char* in_utf8(const wchar_t* text)
{
    static char encoded[3 * environment_value_capacity];
    utf8_from_wide(encoded, text);
    return encoded;
}

void report_spec_error(const wchar_t* spec)
{
    fprintf(stderr, "Error, couldn't runtime expand spec '%s'.\n", in_utf8(spec));
    abort();
}

void report_open_failed(const wchar_t* path)
{
    fprintf(stderr, "Error, failed to open '%s' for writing.\n", in_utf8(path));
    exit(2);
}

void report_system_error_about(const char* before, const wchar_t* path, const char* after,
                               DWORD error)
{
    fprintf(stderr, "%s%s%s ([Error %ld] %s)\n", before, in_utf8(path), after, static_cast<long>(error),
            system_error_text(error));
}
