// The sample's program library: prints greeting.txt, unpacked beside it from
// assets/, and returns a status the test changes to see the package rebuilt.
#include <windows.h>

#include <cstdio>
#include <cwchar>

extern "C" __declspec(dllexport) int run_code(int, wchar_t**) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const wchar_t*>(&run_code), &self);
    wchar_t path[4096];
    const DWORD length = GetModuleFileNameW(self, path, 4096);
    wchar_t* slash = std::wcsrchr(path, L'\\');
    if (length == 0 || length >= 4000 || !slash) return 100;
    std::wcscpy(slash + 1, L"greeting.txt");
    FILE* greeting = _wfopen(path, L"rb");
    if (!greeting) return 101;
    char text[256] = {};
    std::fread(text, 1, sizeof text - 1, greeting);
    std::fclose(greeting);
    std::printf("greeting: %s\n", text);
    return 3;
}
