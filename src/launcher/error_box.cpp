// Errors a double-click can see: a window launcher started from Explorer has
// no standard error, so its one line goes into a message box as well, titled
// with the product name. user32 is loaded only here, and only then.
#include "launcher/launcher.h"

#include <cwchar>

namespace {

// A handle that leads somewhere: a console, a file or a pipe.
bool usable(HANDLE stream)
{
    return stream != nullptr && stream != INVALID_HANDLE_VALUE
           && GetFileType(stream) != FILE_TYPE_UNKNOWN;
}

using get_window_station_function = HWINSTA(WINAPI*)();
using get_object_information_function = BOOL(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
using message_box_function = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, UINT);

const wchar_t* box_title;

// The product name; in the ready runner, which carries no build constants
// (an extract-once package loads it into the launcher's own process), the
// program file's name.
const wchar_t* title()
{
    if (box_title != nullptr)
        return box_title;
    static wchar_t program[executable_path_capacity];
    if (module_file_name(program) != fill::fits)
        return L"";
    const wchar_t* last = wcsrchr(program, L'\\');
    return last != nullptr ? last + 1 : program;
}

}  // namespace

void set_error_box_title(const wchar_t* product)
{
    box_title = product;
}

bool launched_as_window_program()
{
    const auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

HMODULE load_user32()
{
    return LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool window_station_visible(HMODULE user32)
{
    auto window_station = reinterpret_cast<get_window_station_function>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetProcessWindowStation")));
    auto object_information = reinterpret_cast<get_object_information_function>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetUserObjectInformationW")));
    if (window_station == nullptr || object_information == nullptr)
        return false;
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    HWINSTA station = window_station();
    return station != nullptr && object_information(station, UOI_FLAGS, &flags, sizeof flags, &needed)
           && (flags.dwFlags & WSF_VISIBLE);
}

// Only a window station that a user sees (WSF_VISIBLE) gets the box: a
// service or a task without a desktop would wait on it for ever.
void show_error_box_when_unseen(const char* line)
{
    if (line[0] == '\0' || !launched_as_window_program() || usable(GetStdHandle(STD_ERROR_HANDLE)))
        return;
    HMODULE user32 = load_user32();
    if (user32 == nullptr || !window_station_visible(user32))
        return;
    auto message_box = reinterpret_cast<message_box_function>(
        reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
    if (message_box == nullptr)
        return;
    static wchar_t text[environment_value_capacity];
    int units = MultiByteToWideChar(CP_UTF8, 0, line, -1, text, environment_value_capacity);
    if (units <= 0)
        return;
    message_box(nullptr, text, title(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
