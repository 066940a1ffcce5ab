// The sample's console program, packaged with RUN: prints greeting.txt from
// beside itself after its DLL's label and returns a status the test changes
// to see the package rebuilt. It reads on a std::thread, which built with the -posix compiler
// needs its runtime (libstdc++, winpthread), as most C++ programs do.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <thread>

extern "C" __declspec(dllimport) const char* greeting_label();

static int greet() {
    wchar_t path[4096];
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    wchar_t* slash = std::wcsrchr(path, L'\\');
    if (length == 0 || length >= 4000 || !slash) return 100;
    std::wcscpy(slash + 1, L"greeting.txt");
    FILE* greeting = _wfopen(path, L"rb");
    if (!greeting) return 101;
    char text[256] = {};
    std::fread(text, 1, sizeof text - 1, greeting);
    std::fclose(greeting);
    std::printf("%s: %s\n", greeting_label(), text);
    return 5;
}

int main() {
    int status = 0;
    std::thread reader([&status] { status = greet(); });
    reader.join();
    return status;
}
