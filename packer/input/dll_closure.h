// The DLL check: every DLL that the application's programs and DLLs import is
// in the package or part of Windows, before any work is done.
#pragma once

#include <string>
#include <vector>

#include "input/pack_input.h"

namespace zorvex {

struct DllCheck {
    std::u16string start;                     // the entry started first: the program library, or --run's program
    std::vector<std::string> allowed_missing;  // --allow-missing-dll, in any letter case
};

// Reads the import and delay-load tables of every program and DLL of `input`
// (.exe, .dll, .pyd, .ocx, .cpl, .ax, .node) and of every file they import,
// and follows each imported function into the package's DLL that provides it,
// through forwarders. A DLL is satisfied by a file of its name anywhere in the
// package or by Windows itself (input/windows_dlls.h). Throws InputError for
// a DLL or function that is neither, naming the importing file, the DLL and
// the remedy (a redistributable's name where one brings it), and for an image
// that cannot be read (cut short, a table past its end, a loop of forwarders).
// Adds warnings for delay-loaded DLLs and functions that are missing, and for
// DLLs that a program (or the program library) imports from another folder of
// the package, where Windows does not look for them at its start.
void check_dll_closure(PackInput& input, const DllCheck& check);

}  // namespace zorvex
