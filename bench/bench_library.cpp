// The benchmark's program library: run_code returns 0 at once, or, given a
// file name, first writes there when the parent and the child started and their memory.
#include "report_line.h"

#include <cwchar>

static unsigned long long creation_time(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return unix_microseconds(created);
}

// The line: when the parent and this child were created and when run_code
// began (Unix microseconds), then the parent's memory counters, then the child's.
extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv)
{
    FILETIME now_time;
    GetSystemTimePreciseAsFileTime(&now_time);
    unsigned long long now = unix_microseconds(now_time);
    if (argc < 2)
        return 0;

    wchar_t parent_id[32];
    DWORD length = GetEnvironmentVariableW(L"ZORVEX_ONEFILE_PARENT", parent_id, 32);
    if (length == 0 || length >= 32)
        return 10;
    HANDLE parent = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                static_cast<DWORD>(wcstoul(parent_id, nullptr, 10)));
    if (parent == nullptr)
        return 11;
    unsigned long long parent_created = creation_time(parent);
    unsigned long long child_created = creation_time(GetCurrentProcess());
    if (parent_created == 0 || child_created == 0)
        return 12;

    report_line line;
    line.add(parent_created);
    line.add(child_created);
    line.add(now);
    line.add_memory(parent);
    line.add_memory(GetCurrentProcess());
    CloseHandle(parent);
    return line.write_to(argv[1]) ? 0 : 13;
}
