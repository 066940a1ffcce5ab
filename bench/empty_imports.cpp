// An empty Windows program, linked like the launcher and importing the same
// DLLs (bench/run checks the list): Wine's cost of starting the launcher alone.
#include <windows.h>

#include <shlobj.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    // Never run: the calls are there for their imports.
    if (__argc > 1000) {
        HANDLE token = nullptr;
        wchar_t path[MAX_PATH];
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
        SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    }
    return 0;
}
