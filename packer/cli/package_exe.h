// `zorvex-pack exe`: one packaged application's launcher, linked on the host
// from the launcher kit with its attached data, icon, names and manifest.
#pragma once

#include "cli/command_line.h"

namespace zorvex {

// Writes command.output only when everything succeeded. Throws InputError
// for refused input, ToolchainError for a missing kit or tool or a failed
// link, OutputError when the result cannot be put in place.
void package_exe(const ExeCommand& command);

}  // namespace zorvex
