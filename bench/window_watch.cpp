// Starts a packaged launcher, writes the microseconds from just before its
// start to its progress window's showing (0: it never showed) to REPORT, and
// ends with the launcher's status: bench/run's measure of the window.
// Usage: window_watch REPORT EXE (EXE's path without spaces)
#include "report_line.h"

#include <cwchar>

namespace {

struct search {
    DWORD process;
    bool found;
};

BOOL CALLBACK find_progress_window(HWND window, LPARAM parameter)
{
    auto* wanted = reinterpret_cast<search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t class_name[32] = L"";
    GetClassNameW(window, class_name, 32);
    if (process == wanted->process && std::wcscmp(class_name, L"ZorvexProgress") == 0 && IsWindowVisible(window)) {
        wanted->found = true;
        return FALSE;
    }
    return TRUE;
}

unsigned long long microseconds_since(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<unsigned long long>((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    wchar_t command_line[4096];
    _snwprintf(command_line, 4096, L"\"%ls\"", argv[2]);
    command_line[4095] = L'\0';
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    LARGE_INTEGER frequency, start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(argv[2], command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return 3;
    unsigned long long shown = 0;
    search wanted = {started.dwProcessId, false};
    while (WaitForSingleObject(started.hProcess, 1) == WAIT_TIMEOUT && shown == 0) {
        EnumWindows(find_progress_window, reinterpret_cast<LPARAM>(&wanted));
        if (wanted.found)
            shown = microseconds_since(start, frequency);
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(started.hProcess, &status);
    report_line line;
    line.add(shown);
    return line.write_to(argv[1]) ? static_cast<int>(status) : 4;
}
