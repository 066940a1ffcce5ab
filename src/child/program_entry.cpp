// The child instance's last step: load the program library from the target
// directory and hand the process over to its run_code.
#include "child/child.h"

#include <cstdlib>

using run_code_function = int (*)(int, wchar_t**);

int enter_program_library()
{
    HMODULE library = load_program_library();
    if (library == nullptr) {
        report_system_error(message_load_failed, GetLastError());
        end_with_failure();
    }
    auto run_code = reinterpret_cast<run_code_function>(
        reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
    if (run_code == nullptr)
        fatal_error(message_no_entry_point);
    return run_code(argument_count, argument_vector);
}
