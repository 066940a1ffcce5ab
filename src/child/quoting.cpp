// The one quoting rule for a command line that both CommandLineToArgvW and the
// C runtime split back into the same arguments; also the ready runner's.
#include "child/child.h"

#include <cwchar>

static void append_char(std::span<wchar_t> line, wchar_t c)
{
    text_append(line, {&c, 1});
}

static void append_backslashes(std::span<wchar_t> line, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        append_char(line, L'\\');
}

// Quotes so that both CommandLineToArgvW and the C runtime give the argument
// back unchanged: backslashes double only where a quote follows them, and an
// empty argument becomes "" so that it is not lost between two separators.
void append_quoted_argument(std::span<wchar_t> line, const wchar_t* argument)
{
    if (argument[0] != L'\0' && wcspbrk(argument, L" \t\n\v\"") == nullptr) {
        text_append(line, argument);
        return;
    }
    append_char(line, L'"');
    for (const wchar_t* c = argument;; ++c) {
        size_t backslashes = 0;
        while (*c == L'\\') {
            ++backslashes;
            ++c;
        }
        if (*c == L'\0') {
            append_backslashes(line, 2 * backslashes);
            break;
        }
        if (*c == L'"') {
            append_backslashes(line, 2 * backslashes + 1);
        } else {
            append_backslashes(line, backslashes);
        }
        append_char(line, *c);
    }
    append_char(line, L'"');
}

void join_arguments(std::span<wchar_t> line, int count, const wchar_t* const* vector)
{
    text_copy(line, L"");
    for (int j = 0; j < count; ++j) {
        if (j > 0)
            append_char(line, L' ');
        append_quoted_argument(line, vector[j]);
    }
}
