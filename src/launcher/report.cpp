// The reporting operations: one fixed line per failure, then the end of the
// process. Nothing written here is checked; there may be no stream at all.
#include "cleanup/cleanup.h"
#include "launcher/launcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The line being reported, in UTF-8 without its line feed; kept for the
// message box of a window launcher that nobody sees writing.
char report_line[4 * environment_value_capacity];
size_t report_length;

void line_start()
{
    report_length = 0;
    report_line[0] = '\0';
}

void line_append(const char* text)
{
    size_t length = strlen(text);
    if (length >= sizeof report_line - report_length)
        abort();
    memcpy(report_line + report_length, text, length + 1);
    report_length += length;
}

// The text in UTF-8: the C runtime's own conversion of "%ls" stops at the
// first character outside ASCII.
void line_append(const wchar_t* text)
{
    report_length += utf8_from_wide({report_line + report_length, sizeof report_line - report_length},
                                    text);
}

// In decimal, by hand: the C runtime's "%llu" is not in every msvcrt.dll.
void line_append_number(uint64_t value)
{
    char digits[24];
    char* first = digits + sizeof digits - 1;
    *first = '\0';
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    line_append(first);
}

// " ([Error N] TEXT)" with the system's text for the number on the same line:
// the system ends its texts with a line break, which is dropped.
void line_append_system_error(DWORD error)
{
    constexpr DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS
                            | FORMAT_MESSAGE_FROM_SYSTEM;
    char* text = nullptr;
    DWORD length = FormatMessageA(flags, nullptr, error, 1033, reinterpret_cast<char*>(&text), 0,
                                  nullptr);
    if (length == 0 || text == nullptr)
        length = 0;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    char number[32];
    snprintf(number, sizeof number, " ([Error %ld] ", static_cast<long>(error));
    line_append(number);
    if (length > 0) {
        text[length] = '\0';
        line_append(text);
    }
    line_append(")");
    // The text's buffer is not released: the process ends right after.
}

void write_line(FILE* stream)
{
    fputs(report_line, stream);
    fputc('\n', stream);
}

}  // namespace

[[noreturn]] void end_with_failure()
{
    fflush(stdout);
    fflush(stderr);
    close_files_being_written();
    remove_own_run_folder();
    close_progress_window();
    show_error_box_when_unseen(report_line);
    exit(2);
}

void fatal_error(const char* message)
{
    line_start();
    line_append(message);
    write_line(stdout);
    end_with_failure();
}

void report_system_error(const char* message, DWORD error)
{
    line_start();
    line_append(message);
    line_append_system_error(error);
    write_line(stderr);
}

void report_spec_error(const wchar_t* spec)
{
    line_start();
    line_append("Error, couldn't runtime expand spec '");
    line_append(spec);
    line_append("'.");
    write_line(stderr);
    abort();
}

void report_open_failed(const wchar_t* path)
{
    line_start();
    line_append("Error, failed to open '");
    line_append(path);
    line_append("' for writing.");
    write_line(stderr);
    end_with_failure();
}

void report_system_error_about(const char* before, const wchar_t* path, const char* after,
                               DWORD error)
{
    line_start();
    line_append(before);
    line_append(path);
    line_append(after);
    line_append_system_error(error);
    write_line(stderr);
}

void report_loader_failure(const wchar_t* program, const char* meaning, DWORD status)
{
    line_start();
    line_append("Error, couldn't start '");
    line_append(program);
    line_append("': ");
    line_append(meaning);
    char number[32];
    snprintf(number, sizeof number, " (status 0x%08lX).", static_cast<unsigned long>(status));
    line_append(number);
    write_line(stderr);
    fflush(stderr);
    show_error_box_when_unseen(report_line);
}

void report_in_the_way(const wchar_t* path)
{
    line_start();
    line_append("Error, '");
    line_append(path);
    line_append("' is in the way of the application's folder.");
    write_line(stderr);
    end_with_failure();
}

// Exact byte counts: what a user compares with what Explorer's properties show.
void report_no_space(const wchar_t* folder, uint64_t needed, uint64_t free)
{
    line_start();
    line_append("Error, not enough disk space to unpack into '");
    line_append(folder);
    line_append("': ");
    line_append_number(needed);
    line_append(" bytes needed, ");
    line_append_number(free);
    line_append(" bytes free.");
    write_line(stderr);
    end_with_failure();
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
