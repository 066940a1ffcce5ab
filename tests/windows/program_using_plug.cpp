// A program library that imports plug.dll: its run_code prints where the
// system found that dependency.
#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllimport) int plug_marker();

extern "C" __declspec(dllexport) int run_code(int, wchar_t**)
{
    wchar_t path[4096];
    GetModuleFileNameW(GetModuleHandleW(L"plug.dll"), path, 4096);
    printf("plug %d at %ls\n", plug_marker(), path);
    fflush(stdout);
    return 0;
}
