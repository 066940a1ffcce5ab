// The start-up information that hands a started process this process's
// standard handles (the launcher's child), and also its window state (the packaged program).
#include "child/child.h"

STARTUPINFOW startup_with_standard_handles()
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    return startup;
}

// The window state a shortcut or `start /min` asked of the launcher is meant
// for the application's first window; a child copy has none and gets none.
STARTUPINFOW startup_for_program()
{
    STARTUPINFOW startup = startup_with_standard_handles();
    STARTUPINFOW own = {};
    own.cb = sizeof own;
    GetStartupInfoW(&own);
    if (own.dwFlags & STARTF_USESHOWWINDOW) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = own.wShowWindow;
    }
    return startup;
}
