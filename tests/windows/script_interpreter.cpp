// An interpreter of the kind packaged applications carry (lua.exe, python.exe):
// runs the script its first argument names by full path. Its lines:
//   print TEXT   prints TEXT
//   args         prints "script PATH", "argc N" and "arg N: TEXT" for every
//                argument after the script's path (UTF-8)
//   exit N       ends with status N
//   catch-ctrl-c PATH
//                from now on answers Ctrl+C by creating the file PATH and goes on,
//                as a shell or a REPL stops only what it is doing
//   touch PATH   creates the file PATH
//   wait-for PATH
//                waits until the file PATH exists
// A script it cannot open ends it with status 100.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static std::string caught_flag;

static BOOL WINAPI catch_ctrl_c(DWORD control_type)
{
    if (control_type != CTRL_C_EVENT)
        return FALSE;
    if (FILE* flag = std::fopen(caught_flag.c_str(), "w"))
        std::fclose(flag);
    return TRUE;
}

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
        } else if (command.rfind("catch-ctrl-c ", 0) == 0) {
            caught_flag = command.substr(13);
            SetConsoleCtrlHandler(catch_ctrl_c, TRUE);
        } else if (command.rfind("touch ", 0) == 0) {
            if (FILE* file = std::fopen(command.c_str() + 6, "w"))
                std::fclose(file);
        } else if (command.rfind("wait-for ", 0) == 0) {
            while (GetFileAttributesA(command.c_str() + 9) == INVALID_FILE_ATTRIBUTES)
                Sleep(10);
        } else if (command.rfind("exit ", 0) == 0) {
            std::fflush(stdout);
            return std::atoi(command.c_str() + 5);
        }
    }
    return 0;
}
