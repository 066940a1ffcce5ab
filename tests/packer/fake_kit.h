// A launcher kit for the packer's refusal tests.
#pragma once

#include <filesystem>

namespace zorvex::testing {

// Every file of a kit in place: launcher images that zorvex-pack accepts and
// fills (though no Windows could run them), a default icon and a valid ready
// program library, zorvex-run.dll.
void write_fake_kit(const std::filesystem::path& kit);

}  // namespace zorvex::testing
