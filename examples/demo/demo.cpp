// The demo application's program library: shows that it runs from the
// unpacked directory and returns the status its arguments choose.
//   demo.exe [--status N] [anything else...]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

// Converts in two calls: the first asks for the size, the second fills the string. Because the
// input length is given as -1, the size counts the terminator: for L"ab" it is 3, the string gets
// 2 characters, and the terminator lands on the string's own at out[2]. A failed conversion has
// size 0 and gives an empty string.
static std::string utf8(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// The directory this library was loaded from: the unpacked directory.
static std::wstring library_directory()
{
    HMODULE self = nullptr;
    // The address of this very function picks the module, so the result is the DLL holding this
    // code and not the program that loaded it. UNCHANGED_REFCOUNT means that no FreeLibrary is
    // owed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                           | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const wchar_t*>(&library_directory), &self);
    wchar_t path[4096];
    DWORD length = GetModuleFileNameW(self, path, 4096);
    std::wstring text(path, length);
    return text.substr(0, text.rfind(L'\\'));
}

static void print_packed_file(const std::wstring& directory, const wchar_t* name)
{
    std::wstring path = directory + L"\\" + name;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        printf("  %s: missing\n", utf8(name).c_str());
        return;
    }
    printf("  %s:\n", utf8(name).c_str());
    char buffer[4096];
    size_t length;
    while ((length = fread(buffer, 1, sizeof buffer, file)) > 0)
        fwrite(buffer, 1, length, stdout);
    fclose(file);
}

static void print_variable(const char* name)
{
    wchar_t wide_name[64];
    mbstowcs(wide_name, name, 64);
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(wide_name, value, 32768);
    // The call returns 0 for a missing variable and the needed size for one that does not fit. A
    // variable set to an empty value also has length 0 and prints as not set.
    printf("  %s = %s\n", name, length > 0 && length < 32768 ? utf8(value).c_str() : "(not set)");
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv)
{
    std::wstring directory = library_directory();
    printf("Demo running from %s\n", utf8(directory.c_str()).c_str());
    printf("Files packed beside it:\n");
    print_packed_file(directory, L"greeting.txt");
    print_packed_file(directory, L"docs\\about.txt");

    int status = 0;
    printf("Arguments (%d):\n", argc);
    for (int i = 0; i < argc; ++i) {
        printf("  [%d] %s\n", i, utf8(argv[i]).c_str());
        // The last --status with a following argument wins, and one at the very end is ignored.
        // Base 0 lets the number be written as 16 or 0x10.
        if (wcscmp(argv[i], L"--status") == 0 && i + 1 < argc)
            status = static_cast<int>(wcstol(argv[i + 1], nullptr, 0));
    }
    printf("Environment:\n");
    for (const char* name : {"ZORVEX_ONEFILE_PARENT", "ZORVEX_ONEFILE_START",
                             "ZORVEX_ONEFILE_DIRECTORY", "ZORVEX_ORIGINAL_ARGV0"})
        print_variable(name);
    printf("Returning status %d\n", status);
    // Redirected output can still sit in the C runtime's buffer here. Flushing it now means the
    // text does not depend on how the caller ends the process.
    fflush(stdout);
    return status;
}
