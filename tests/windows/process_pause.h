// A process stopped where it is, holding whatever it holds, and a start
// slowed on purpose.
#pragma once

#include <windows.h>

namespace harness {

inline bool suspend_process(HANDLE process)
{
    using suspend_function = LONG(NTAPI*)(HANDLE);
    auto suspend = reinterpret_cast<suspend_function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSuspendProcess")));
    return suspend != nullptr && suspend(process) == 0;
}

// The next start() is made suspended and let run `ms` later, as a start that
// the system holds before its code runs (a scanner reading a new executable
// first). The progress window counts its 0.4 s from the process's creation,
// so such a start is slow on any machine.
void hold_next_start(DWORD ms);

}  // namespace harness
