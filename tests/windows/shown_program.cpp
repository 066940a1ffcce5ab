// The program that the runner starts in the tests: a window program that
// reports what it sees and does what its arguments ask, in order.
//   --print-args        "argc N", then "arg N: TEXT" per argument (UTF-8)
//   --print-cwd         "cwd PATH"
//   --print-self        "self PATH", its own module path
//   --print-env NAME    "env NAME=VALUE", or "env NAME absent"
//   --print-err TEXT    TEXT and a line feed on standard error
//   --print-parent      "parent ID", the process that started it
//   --print-show        "show N", the window state its starter asked for, or "show default"
//   --touch PATH        creates the empty file PATH
//   --sleep MS
//   --read NAME         "read TEXT": the file NAME beside itself
//   --load PATH         LoadLibraryW(its own directory \ PATH): "loaded PATH" or "load failed ERROR"
//   --move-self NAME    renames its own file to NAME in the same directory
//   --start PATH ARGS   runs PATH with ARGS (quoted for the C runtime) and prints "started status N"
//   --crash             writes through a null pointer
//   --terminate N       ends at once with status N, without the C runtime's exit
//   --exit N            returns N (decimal, or 0x hexadecimal)
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static std::string utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

static std::wstring own_path()
{
    wchar_t path[4096];
    GetModuleFileNameW(nullptr, path, 4096);
    return path;
}

static std::wstring beside_self(const std::wstring& name)
{
    std::wstring path = own_path();
    return path.substr(0, path.rfind(L'\\') + 1) + name;
}

static std::wstring quote(const std::wstring& argument)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

static void start(int count, wchar_t** arguments)
{
    std::wstring command_line;
    for (int i = 0; i < count; ++i)
        command_line += (i ? L" " : L"") + quote(arguments[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    fflush(stdout);
    if (!CreateProcessW(arguments[0], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        printf("start failed %lu\n", GetLastError());
        return;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    printf("started status %lu\n", status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int)
{
    int argc = __argc;
    wchar_t** argv = __wargv;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::wstring option = argv[i];
        if (option == L"--print-args") {
            printf("argc %d\n", argc);
            for (int j = 0; j < argc; ++j)
                printf("arg %d: %s\n", j, utf8(argv[j]).c_str());
        } else if (option == L"--print-cwd") {
            wchar_t cwd[4096];
            GetCurrentDirectoryW(4096, cwd);
            printf("cwd %s\n", utf8(cwd).c_str());
        } else if (option == L"--print-self") {
            printf("self %s\n", utf8(own_path()).c_str());
        } else if (option == L"--print-env" && i + 1 < argc) {
            std::wstring name = argv[++i];
            wchar_t value[32768];
            DWORD length = GetEnvironmentVariableW(name.c_str(), value, 32768);
            if (length == 0 || length >= 32768)
                printf("env %s absent\n", utf8(name).c_str());
            else
                printf("env %s=%s\n", utf8(name).c_str(), utf8(value).c_str());
        } else if (option == L"--print-err" && i + 1 < argc) {
            fprintf(stderr, "%s\n", utf8(argv[++i]).c_str());
        } else if (option == L"--print-parent") {
            PROCESSENTRY32W process = {};
            process.dwSize = sizeof process;
            HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
            for (BOOL more = Process32FirstW(snapshot, &process); more;
                 more = Process32NextW(snapshot, &process))
                if (process.th32ProcessID == GetCurrentProcessId())
                    printf("parent %lu\n", process.th32ParentProcessID);
            CloseHandle(snapshot);
            fflush(stdout);
        } else if (option == L"--print-show") {
            STARTUPINFOW startup = {};
            startup.cb = sizeof startup;
            GetStartupInfoW(&startup);
            if (startup.dwFlags & STARTF_USESHOWWINDOW)
                printf("show %u\n", startup.wShowWindow);
            else
                printf("show default\n");
        } else if (option == L"--touch" && i + 1 < argc) {
            CloseHandle(CreateFileW(argv[++i], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        } else if (option == L"--sleep" && i + 1 < argc) {
            Sleep(wcstoul(argv[++i], nullptr, 10));
        } else if (option == L"--read" && i + 1 < argc) {
            FILE* file = _wfopen(beside_self(argv[++i]).c_str(), L"rb");
            char text[256] = {};
            if (file != nullptr) {
                fread(text, 1, sizeof text - 1, file);
                fclose(file);
            }
            printf("read %s\n", file != nullptr ? text : "(cannot open)");
        } else if (option == L"--load" && i + 1 < argc) {
            std::wstring path = beside_self(argv[++i]);
            HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (library == nullptr) {
                printf("load failed %lu\n", GetLastError());
            } else {
                wchar_t loaded[4096];
                GetModuleFileNameW(library, loaded, 4096);
                printf("loaded %s\n", utf8(loaded).c_str());
            }
        } else if (option == L"--move-self" && i + 1 < argc) {
            if (!MoveFileW(own_path().c_str(), beside_self(argv[++i]).c_str()))
                printf("move failed %lu\n", GetLastError());
        } else if (option == L"--start" && i + 1 < argc) {
            start(argc - i - 1, argv + i + 1);
            break;
        } else if (option == L"--crash") {
            fflush(stdout);
            *static_cast<volatile int*>(nullptr) = 1;
        } else if (option == L"--terminate" && i + 1 < argc) {
            TerminateProcess(GetCurrentProcess(), static_cast<UINT>(wcstoul(argv[++i], nullptr, 0)));
        } else if (option == L"--exit" && i + 1 < argc) {
            status = static_cast<int>(wcstoul(argv[++i], nullptr, 0));
        }
    }
    fflush(stdout);
    return status;
}
