// A launcher kit for the packer's refusal tests.
#pragma once

#include <filesystem>

namespace zorvex::testing {

// Every file of a kit in place but nothing usable in them: enough to get past
// the look-up, so that a test decides where packaging stops. Its ready
// program library, zorvex-run.dll, is a valid one.
void write_fake_kit(const std::filesystem::path& kit);

}  // namespace zorvex::testing
