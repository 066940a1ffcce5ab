// One line of unsigned numbers written to a file named on the command line:
// how the benchmark's Windows programs hand their measurements to bench/run.
#pragma once
#include <windows.h>
#include <psapi.h>

struct report_line {
    char text[512];
    int length = 0;

    void add(unsigned long long value)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        if (length > 0)
            text[length++] = ' ';
        while (count > 0)
            text[length++] = digits[--count];
    }

    // Peak and current working set, peak and current pagefile usage. Wine 8.0
    // fills these from the Linux process status: VmHWM, VmRSS, and RssAnon
    // plus VmSwap for both pagefile figures, which it does not track as a peak.
    void add_memory(HANDLE process)
    {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        K32GetProcessMemoryInfo(process, &counters, sizeof counters);
        add(counters.PeakWorkingSetSize);
        add(counters.WorkingSetSize);
        add(counters.PeakPagefileUsage);
        add(counters.PagefileUsage);
    }

    bool write_to(const wchar_t* path)
    {
        text[length++] = '\n';
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        bool done = WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
        CloseHandle(file);
        return done && written == static_cast<DWORD>(length);
    }
};

// A system time as microseconds since 1970, the clock that bench/run reads.
inline unsigned long long unix_microseconds(FILETIME time)
{
    unsigned long long ticks = static_cast<unsigned long long>(time.dwHighDateTime) << 32
                               | time.dwLowDateTime;
    return (ticks - 116444736000000000ULL) / 10;
}
