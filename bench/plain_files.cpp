// plain_files ROOT COUNT SIZE REPORT: what a plain Windows program pays for the
// files of a package made by bench/make_small_files: it creates ROOT, makes
// COUNT files of SIZE bytes under the same names (each created, written and
// closed), then deletes them and their folders by name. REPORT gets the
// microseconds of the making and of the deletion.
#include "report_line.h"

#include <cstdio>
#include <cwchar>
#include <vector>

static unsigned long long now_us()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<unsigned long long>(counter.QuadPart * 1000000.0 / frequency.QuadPart);
}

static void folder_name(wchar_t (&path)[1024], const wchar_t* root, unsigned index)
{
    _snwprintf(path, 1024, L"%ls\\pkg%03u", root, index / 200);
}

static void file_name(wchar_t (&path)[1024], const wchar_t* root, unsigned index)
{
    _snwprintf(path, 1024, L"%ls\\pkg%03u\\m%05u.py", root, index / 200, index);
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) {
        fputs("usage: plain_files ROOT COUNT SIZE REPORT\n", stderr);
        return 2;
    }
    const wchar_t* root = argv[1];
    unsigned count = wcstoul(argv[2], nullptr, 10);
    std::vector<char> content(wcstoul(argv[3], nullptr, 10), 'x');
    wchar_t path[1024];

    unsigned long long start = now_us();
    if (!CreateDirectoryW(root, nullptr))
        return 1;
    for (unsigned i = 0; i < count; ++i) {
        if (i % 200 == 0) {
            folder_name(path, root, i);
            if (!CreateDirectoryW(path, nullptr))
                return 1;
        }
        file_name(path, root, i);
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 1;
        DWORD written = 0;
        if (!content.empty()
            && !WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr))
            return 1;
        CloseHandle(file);
    }
    unsigned long long made = now_us();
    for (unsigned i = 0; i < count; ++i) {
        file_name(path, root, i);
        if (!DeleteFileW(path))
            return 1;
        if (i % 200 == 199 || i + 1 == count) {
            folder_name(path, root, i);
            if (!RemoveDirectoryW(path))
                return 1;
        }
    }
    if (!RemoveDirectoryW(root))
        return 1;
    unsigned long long deleted = now_us();

    report_line line;
    line.add(made - start);
    line.add(deleted - made);
    return line.write_to(argv[4]) ? 0 : 1;
}
