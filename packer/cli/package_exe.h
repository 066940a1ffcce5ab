// `zorvex-pack exe`: one packaged application's launcher, a copy of the kit's
// prebuilt launcher image with its constants, resources and attached data;
// and `zorvex-pack launcher`, the same without attached data.
#pragma once

#include "cli/command_line.h"

namespace zorvex {

// Writes command.output only when everything succeeded. Throws InputError
// for refused input, ToolchainError for a missing or damaged kit or a failed
// signing, OutputError when the result cannot be put in place.
void package_exe(const ExeCommand& command);

// Writes command.output (which may be command.image) only when complete.
void fill_launcher(const LauncherCommand& command);

}  // namespace zorvex
