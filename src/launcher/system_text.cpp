// Each system call that fills a text buffer, wrapped once, so that telling
// "fits", "too small" and "failed" apart happens in classify_fill alone.
#include "launcher/launcher.h"

#include <psapi.h>

fill classify_fill(DWORD result, size_t capacity)
{
    if (result == 0)
        return fill::failed;
    // A text that fits is shorter than the capacity; a cut one reports the
    // capacity itself, a missing one the size it needs (more than the capacity).
    return result >= capacity ? fill::too_small : fill::fits;
}

fill module_file_name(std::span<wchar_t> buffer, HMODULE module)
{
    return classify_fill(GetModuleFileNameW(module, buffer.data(), buffer.size()), buffer.size());
}

fill process_image_name(HANDLE process, std::span<wchar_t> buffer)
{
    return classify_fill(K32GetModuleFileNameExW(process, nullptr, buffer.data(), buffer.size()),
                         buffer.size());
}

fill environment_value(const wchar_t* name, std::span<wchar_t> buffer)
{
    buffer[0] = L'\0';
    return classify_fill(GetEnvironmentVariableW(name, buffer.data(), buffer.size()),
                         buffer.size());
}

fill temp_directory(std::span<wchar_t> buffer)
{
    fill result = classify_fill(GetTempPathW(buffer.size(), buffer.data()), buffer.size());
    if (result != fill::fits)
        buffer[0] = L'\0';
    return result;
}

fill final_path_of(HANDLE file, std::span<wchar_t> buffer)
{
    // Looked up at run time so that the launcher still starts where the
    // kernel lacks it; the path then stays as it was given.
    using final_path_function = DWORD(WINAPI*)(HANDLE, wchar_t*, DWORD, DWORD);
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    auto function = reinterpret_cast<final_path_function>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
    if (function == nullptr)
        return fill::failed;
    return classify_fill(function(file, buffer.data(), buffer.size(), 0), buffer.size());
}

DWORD short_path_size(const wchar_t* path)
{
    return GetShortPathNameW(path, nullptr, 0);
}

fill short_path_of(const wchar_t* path, std::span<wchar_t> buffer)
{
    return classify_fill(GetShortPathNameW(path, buffer.data(), buffer.size()), buffer.size());
}

DWORD read_small_text_file(const wchar_t* path, std::span<wchar_t> text, int* units)
{
    *units = 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    // At most one command line's worth of UTF-8; a full buffer is more than that.
    static char bytes[3 * command_line_capacity];
    DWORD size = 0;
    BOOL read = ReadFile(file, bytes, sizeof bytes, &size, nullptr);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!read)
        return error;
    if (size == 0)
        return ERROR_SUCCESS;
    if (size == sizeof bytes)
        return ERROR_INVALID_DATA;
    *units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size),
                                 text.data(), static_cast<int>(text.size()));
    return *units > 0 ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}
