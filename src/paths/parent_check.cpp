// The check that a process id names a live copy of this same executable file:
// what makes a run the child instance of the process that started it.
#include "paths/paths.h"

#include <cerrno>
#include <cwchar>

bool parent_is_same_executable(const wchar_t* text)
{
    errno = 0;
    wchar_t* end = nullptr;
    unsigned long id = wcstoul(text, &end, 10);
    if (errno != 0 || *end != L'\0')
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (process == nullptr)
        return false;
    wchar_t image[2048];
    if (process_image_name(process, image) == fill::failed) {
        CloseHandle(process);
        return false;
    }
    resolve_final_path(image);
    bool same = wcscmp(image, own_executable_path(true)) == 0;
    CloseHandle(process);
    return same;
}
