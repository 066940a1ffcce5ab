// A stand-in child process for the clean-up tests: ignores console events,
// waits until the file named by IDLE_CHILD_RELEASE exists, exits with IDLE_CHILD_STATUS.
#include <windows.h>

#include <cwchar>

int main()
{
    SetConsoleCtrlHandler(nullptr, TRUE);
    wchar_t release[4096] = L"";
    wchar_t status[64] = L"0";
    GetEnvironmentVariableW(L"IDLE_CHILD_RELEASE", release, 4096);
    GetEnvironmentVariableW(L"IDLE_CHILD_STATUS", status, 64);
    // Two minutes at most, so that a failed test leaves no process behind;
    // a status of 99 then tells that nobody ended or released it.
    for (int i = 0; i < 12000; ++i) {
        if (release[0] != L'\0' && GetFileAttributesW(release) != INVALID_FILE_ATTRIBUTES)
            return static_cast<int>(wcstoul(status, nullptr, 0));
        Sleep(10);
    }
    return 99;
}
