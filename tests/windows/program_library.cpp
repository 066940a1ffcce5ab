// The program library of the end-to-end tests: its run_code reports what it
// sees and does what its arguments ask, in order.
//   --print-args          one line "arg N: TEXT" per argument (UTF-8)
//   --print-env           the four ZORVEX_* variables, "NAME=VALUE" or "NAME absent"
//   --print-directory     whether the unpacked directory holds this library, and its file list
//   --write-directory PATH  write the unpacked directory's path (UTF-8) into the file PATH
//   --wait-for PATH       wait (up to 60 s) until PATH exists
//   --window-until PATH   show a window and answer its messages (ready for input)
//                         until PATH exists (up to 60 s)
//   --touch PATH          create the empty file PATH (tells a test that run_code runs)
//   --spawn-self ARGS...  start the module path (argv[0]) again with ARGS, unchanged
//                         environment, and print "nested status N"
//   --start-self ARGS... --then
//                         the same with the ARGS before "--then", without waiting:
//                         the copy runs on by itself, and so do the options after "--then"
//   --write-pid PATH      write this process's id (decimal) into the file PATH
//   --load NAME           LoadLibraryW(NAME); print "loaded PATH" or "load failed ERROR"
//   --sleep MS
//   --touch-on-console-event PATH
//                         on a console control event, create PATH, then let the
//                         default handling end the process
//   --exit N              return N (decimal, or 0x hexadecimal)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

static std::string utf8(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

static void print_variable(const wchar_t* name)
{
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length == 0 || length >= 32768)
        printf("%s absent\n", utf8(name).c_str());
    else
        printf("%s=%s\n", utf8(name).c_str(), utf8(value).c_str());
}

static std::wstring own_directory()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                           | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const wchar_t*>(&own_directory), &self);
    wchar_t path[4096];
    GetModuleFileNameW(self, path, 4096);
    std::wstring text = path;
    return text.substr(0, text.rfind(L'\\'));
}

static void print_directory()
{
    std::wstring directory = own_directory();
    printf("library directory=%s\n", utf8(directory.c_str()).c_str());
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            printf("file %s\n", utf8(found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

static void load(const wchar_t* name)
{
    HMODULE library = LoadLibraryW(name);
    if (library == nullptr) {
        printf("load failed %lu\n", GetLastError());
        return;
    }
    wchar_t path[4096];
    GetModuleFileNameW(library, path, 4096);
    printf("loaded %s\n", utf8(path).c_str());
}

static void wait_for(const wchar_t* path)
{
    for (int i = 0; i < 6000 && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);
}

static LRESULT CALLBACK test_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

static void window_until(const wchar_t* path)
{
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = test_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ZorvexTestProgram";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Test program", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  0, 0, 200, 100, nullptr, nullptr, window_class.hInstance, nullptr);
    for (int i = 0; i < 6000 && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; ++i) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    DestroyWindow(window);
}

static std::wstring quote(const wchar_t* argument)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t* c = argument; *c; ++c) {
        if (*c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(*c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += *c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

static wchar_t console_event_flag[4096];

static BOOL WINAPI touch_on_console_event(DWORD)
{
    CloseHandle(CreateFileW(console_event_flag, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    return FALSE;
}

static void spawn_self(int count, wchar_t** arguments, wchar_t* module, bool wait = true)
{
    std::wstring command_line = quote(module);
    for (int i = 0; i < count; ++i)
        command_line += L" " + quote(arguments[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    fflush(stdout);
    if (!CreateProcessW(module, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        printf("nested start: CreateProcessW failed with error %lu\n", GetLastError());
        return;
    }
    if (!wait) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        return;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    printf("nested status %lu\n", status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::wstring option = argv[i];
        if (option == L"--print-args") {
            printf("argc %d\n", argc);
            for (int j = 0; j < argc; ++j)
                printf("arg %d: %s\n", j, utf8(argv[j]).c_str());
        } else if (option == L"--print-env") {
            for (const wchar_t* name : {L"ZORVEX_ONEFILE_PARENT", L"ZORVEX_ONEFILE_START",
                                        L"ZORVEX_ONEFILE_DIRECTORY", L"ZORVEX_ORIGINAL_ARGV0"})
                print_variable(name);
            printf("pid %lu\n", GetCurrentProcessId());
        } else if (option == L"--print-directory") {
            print_directory();
        } else if (option == L"--write-directory" && i + 1 < argc) {
            FILE* file = _wfopen(argv[++i], L"wb");
            if (file) {
                fputs(utf8(own_directory().c_str()).c_str(), file);
                fclose(file);
            }
        } else if (option == L"--wait-for" && i + 1 < argc) {
            wait_for(argv[++i]);
        } else if (option == L"--window-until" && i + 1 < argc) {
            window_until(argv[++i]);
        } else if (option == L"--touch" && i + 1 < argc) {
            CloseHandle(CreateFileW(argv[++i], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        } else if (option == L"--load" && i + 1 < argc) {
            load(argv[++i]);
        } else if (option == L"--touch-on-console-event" && i + 1 < argc) {
            wcsncpy(console_event_flag, argv[++i], 4095);
            SetConsoleCtrlHandler(touch_on_console_event, TRUE);
        } else if (option == L"--sleep" && i + 1 < argc) {
            Sleep(wcstoul(argv[++i], nullptr, 10));
        } else if (option == L"--spawn-self") {
            spawn_self(argc - i - 1, argv + i + 1, argv[0]);
            break;
        } else if (option == L"--start-self") {
            int then = i + 1;
            while (then < argc && std::wstring(argv[then]) != L"--then")
                ++then;
            spawn_self(then - i - 1, argv + i + 1, argv[0], false);
            i = then;
        } else if (option == L"--write-pid" && i + 1 < argc) {
            FILE* file = _wfopen(argv[++i], L"wb");
            if (file) {
                fprintf(file, "%lu", GetCurrentProcessId());
                fclose(file);
            }
        } else if (option == L"--exit" && i + 1 < argc) {
            status = static_cast<int>(wcstoul(argv[++i], nullptr, 0));
            if (argv[i][0] == L'-')
                status = static_cast<int>(wcstol(argv[i], nullptr, 0));
        }
    }
    fflush(stdout);
    return status;
}
