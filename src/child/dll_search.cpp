// Where the launcher and the packaged application find DLLs: the directories
// added with AddDllDirectory and the system directory, never the launcher's
// own folder (often a download folder) nor the current directory.
#include "child/child.h"

#include <cstdlib>

constexpr DWORD search_added_and_system = LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;

void restrict_dll_search()
{
    // Also what every later LoadLibrary by name of the application searches;
    // PATH is left out too, since any user may have put a folder there.
    if (!SetDefaultDllDirectories(search_added_and_system)) {
        report_system_error(message_load_failed, GetLastError());
        end_with_failure();
    }
}

HMODULE load_program_library()
{
    // Its dependencies are found first beside it, then in the target
    // directory, then in the system directory.
    AddDllDirectory(target_directory);
    return LoadLibraryExW(program_library_path, nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | search_added_and_system);
}
