// The child's command line: the parent's own arguments, split again by the
// system, with the module path (or the packaged program's) first, joined by
// the quoting rule (quoting.cpp).
#include "child/child.h"

#include <shellapi.h>

#include <cstdlib>

static wchar_t child_command_line[command_line_capacity];

const wchar_t* obtain_module_path()
{
    // A path that the system had to cut is used as it comes; none at all ends the run.
    if (module_path[0] == L'\0' && module_file_name(module_path) == fill::failed)
        abort();
    return module_path;
}

const wchar_t* build_child_command_line(const wchar_t* first)
{
    int count = 0;
    wchar_t** vector = CommandLineToArgvW(GetCommandLineW(), &count);
    if (vector == nullptr) {
        report_system_error(message_launch_failed, GetLastError());
        end_with_failure();
    }
    vector[0] = const_cast<wchar_t*>(first);  // the vector lives until the process ends
    join_arguments(child_command_line, count, vector);
    return child_command_line;
}
