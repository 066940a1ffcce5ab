// The launcher's application manifest: runs as invoker, long-path aware,
// common controls 6, the Windows versions it was written for.
#pragma once

#include <string>
#include <string_view>

#include "input/application_identity.h"

namespace zorvex {

// One line of UTF-8 XML without a declaration. `assembly` is a valid
// assembly name (letters, digits, '.', '-', '_'), which needs no escaping.
std::string launcher_manifest(std::string_view assembly, const AppVersion& version);

}  // namespace zorvex
