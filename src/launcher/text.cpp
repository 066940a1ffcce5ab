// Bounded wide text in fixed buffers: the one place where overflow is checked.
// A text that does not fit ends the process; nothing is ever truncated.
#include "launcher/launcher.h"

#include <cstdlib>
#include <cwchar>

size_t text_length(std::span<const wchar_t> buffer)
{
    size_t length = wcsnlen(buffer.data(), buffer.size());
    if (length == buffer.size())
        abort();
    return length;
}

bool text_fits(std::span<const wchar_t> buffer, size_t extra)
{
    return extra < buffer.size() - text_length(buffer);
}

void text_append(std::span<wchar_t> buffer, std::wstring_view text)
{
    if (!text_fits(buffer, text.size()))
        abort();
    size_t length = text_length(buffer);
    wmemcpy(buffer.data() + length, text.data(), text.size());
    buffer[length + text.size()] = L'\0';
}

void text_copy(std::span<wchar_t> buffer, std::wstring_view text)
{
    if (buffer.empty())
        abort();
    buffer[0] = L'\0';
    text_append(buffer, text);
}

bool text_cut_at_last_backslash(std::span<wchar_t> buffer)
{
    for (size_t i = text_length(buffer); i-- > 0;) {
        if (buffer[i] == L'\\') {
            buffer[i] = L'\0';
            return true;
        }
    }
    return false;
}
