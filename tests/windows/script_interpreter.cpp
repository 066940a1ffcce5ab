// An interpreter of the kind packaged applications carry (lua.exe, python.exe):
// runs the script its first argument names by full path. Its lines:
//   print TEXT   prints TEXT
//   args         prints "script PATH", "argc N" and "arg N: TEXT" for every
//                argument after the script's path (UTF-8)
//   exit N       ends with status N
// A script it cannot open ends it with status 100.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static void print_utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    std::printf("%s\n", out.c_str());
}

int wmain(int argc, wchar_t** argv)
{
    FILE* script = argc > 1 ? _wfopen(argv[1], L"r") : nullptr;
    if (script == nullptr) {
        std::printf("cannot open the script\n");
        return 100;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, script) != nullptr) {
        std::string command(line);
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        if (command.rfind("print ", 0) == 0) {
            std::printf("%s\n", command.c_str() + 6);
        } else if (command == "args") {
            print_utf8(L"script " + std::wstring(argv[1]));
            std::printf("argc %d\n", argc - 2);
            for (int i = 2; i < argc; ++i)
                print_utf8(L"arg " + std::to_wstring(i - 1) + L": " + argv[i]);
        } else if (command.rfind("exit ", 0) == 0) {
            std::fflush(stdout);
            return std::atoi(command.c_str() + 5);
        }
    }
    return 0;
}
