// Unpacking the entry stream into files under the target directory; the
// child instance reads only the first name, the program library's.
#include "paths/paths.h"
#include "payload/payload.h"

#include <algorithm>
#include <cwchar>

static wchar_t entry_name[name_capacity];
static unsigned char content_chunk[content_chunk_size];

// Reads one name, a code unit at a time, up to its terminator. A name that
// does not fit the buffer cannot come from a conforming packer.
static std::wstring_view read_entry_name()
{
    for (size_t length = 0;; ++length) {
        unsigned char unit[2];
        attached_data_read(unit, sizeof unit);
        wchar_t code = static_cast<wchar_t>(unit[0] | unit[1] << 8);
        if (code == L'\0') {
            entry_name[length] = L'\0';
            return {entry_name, length};
        }
        if (length + 1 == name_capacity)
            fatal_error(message_bad_data);
        entry_name[length] = code;
    }
}

static bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// A component that Windows opens as a device, whatever its extension:
// "NUL", "com1.txt", "CON .log".
static bool is_device_name(std::wstring_view component)
{
    static constexpr const wchar_t* devices[] = {
        L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$",
        L"COM0", L"COM1", L"COM2", L"COM3", L"COM4", L"COM5", L"COM6", L"COM7", L"COM8", L"COM9",
        L"COM\u00B9", L"COM\u00B2", L"COM\u00B3",
        L"LPT0", L"LPT1", L"LPT2", L"LPT3", L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9",
        L"LPT\u00B9", L"LPT\u00B2", L"LPT\u00B3"};
    std::wstring_view base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.remove_suffix(1);
    for (const wchar_t* device : devices) {
        if (base.size() == wcslen(device) && _wcsnicmp(base.data(), device, base.size()) == 0)
            return true;
    }
    return false;
}

// A name must stay inside the target directory: not absolute, no drive, UNC
// or device prefix (all of which start with a separator or hold a ":"), no
// component that Windows reads as "." or ".." (dots, with trailing spaces),
// and no component that names a device instead of a file.
bool entry_name_is_safe(std::wstring_view name)
{
    if (name.empty() || is_separator(name.front()) || name.find(L':') != name.npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        std::wstring_view component = name.substr(start, end - start);
        bool only_dots_and_spaces =
            std::all_of(component.begin(), component.end(),
                        [](wchar_t c) { return c == L'.' || c == L' '; });
        if (!component.empty() && only_dots_and_spaces && component.front() == L'.')
            return false;
        if (is_device_name(component))
            return false;
        start = end + 1;
    }
    return true;
}

static uint64_t read_entry_size()
{
    unsigned char bytes[8];
    attached_data_read(bytes, sizeof bytes);
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = size << 8 | bytes[i];
    return size;
}

static void write_entry_content(uint64_t size)
{
    HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        report_open_failed(entry_path);
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(size, content_chunk_size));
        attached_data_read(content_chunk, chunk);
        DWORD written = 0;
        if (!WriteFile(file, content_chunk, chunk, &written, nullptr)) {
            report_system_error(message_write_failed, GetLastError());
            exit(2);
        }
        size -= chunk;
    }
    CloseHandle(file);
}

void extract_entries()
{
    unpacking_started = true;
    for (;;) {
        std::wstring_view name = read_entry_name();
        if (name.empty()) {
            // Data without a program library would make this child start
            // another child on the same data, and so on without end.
            if (role == launch_role::child)
                fatal_error(message_bad_data);
            attached_data_finish_frame();
            attached_data_close();
            return;
        }
        if (!entry_name_is_safe(name))
            fatal_error(message_bad_data);
        text_copy(entry_path, target_directory);
        text_append(entry_path, L"\\");
        text_append(entry_path, name);
        if (program_library_path[0] == L'\0') {
            text_copy(program_library_path, entry_path);
            if (role == launch_role::child)
                return;
        }
        uint64_t size = read_entry_size();
        create_parent_directories(entry_path);
        write_entry_content(size);
    }
}
