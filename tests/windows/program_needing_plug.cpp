// A window program that imports plug.dll: packaged without it, Windows' loader
// ends it before its entry point runs. Run, it prints "plug 7" and ends with 0.
#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllimport) int plug_marker();

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int)
{
    printf("plug %d\n", plug_marker());
    fflush(stdout);
    return 0;
}
