// The DLL check: every DLL that the application's programs and DLLs import is
// in the package, built for its importer's machine, or part of Windows,
// before any work is done.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "input/pack_input.h"

namespace zorvex {

struct DllCheck {
    std::u16string start;                      // the entry started first: the program library, or --run's program
    std::vector<std::string> allowed_missing;  // --allow-missing-dll, in any letter case
    std::vector<std::filesystem::path> dll_path;  // --dll-path: where DLLs the package lacks are looked for
    bool add_found = false;                       // --add-found-dlls: the DLLs found there are packed
};

// A DLL that the check added to the package from a --dll-path folder.
struct AddedDll {
    std::u16string entry;
    std::filesystem::path source;
};

// Reads the import and delay-load tables of every program and DLL of `input`
// (.exe, .dll, .pyd, .ocx, .cpl, .ax, .node) and of every file they import,
// and follows each imported function into the package's DLL that provides it,
// through forwarders. A DLL is satisfied by a file of its name anywhere in the
// package, built for its importer's machine, or by Windows itself
// (input/windows_dlls.h). One the package lacks is looked for in the folders
// of `check.dll_path`, and the imports of one found there are followed too.
// Throws InputError, naming every fault at once: a DLL or function that is
// none of these, naming the importing file, the DLL and the remedy (a
// redistributable's name where one brings it); a DLL built for another
// machine than its importer's, naming both and both machines; a DLL that the
// program started first needs at its start but that lies only in another
// folder of the package, where Windows does not look for it; and, without
// `check.add_found`, each DLL found in a --dll-path folder, naming that
// folder. Throws at once for an image that cannot be read (cut short, a table
// past its end, a loop of forwarders).
// Adds warnings for delay-loaded DLLs and functions that are missing or of
// another machine, for DLLs that other programs need from another folder,
// and for programs and DLLs that nothing imports built for another machine
// than the program started first.
// With `check.add_found`, adds each DLL found to `input`, beside each program
// that needs it at its start (else beside the program started first), and
// returns them.
std::vector<AddedDll> check_dll_closure(PackInput& input, const DllCheck& check);

// Whether a file of this name (in any letter case) is one the check follows
// as a program or DLL: .exe, .dll, .pyd, .ocx, .cpl, .ax, .node.
bool has_module_extension(std::string_view name);

}  // namespace zorvex
