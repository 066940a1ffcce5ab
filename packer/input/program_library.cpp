// Checks the program library's PE headers and export table before packing,
// since the launcher would only find out on the user's machine.
#include "input/program_library.h"

#include <algorithm>

#include "base/errors.h"
#include "image/pe_image.h"
#include "base/text.h"

namespace zorvex {

void check_program_library(const std::filesystem::path& path) {
    FileReader file(path);
    PeImage image(file);
    const std::string name = "program library " + quote(path);

    if (const auto fault = not_x86_64(image)) {
        throw InputError(name + " is " + *fault + "; the launcher runs 64-bit x86 programs only: build the DLL "
                                "for x86-64 (machine 0x8664)");
    }
    if (!image.is_dll()) throw InputError(name + " is not a DLL (its IMAGE_FILE_DLL flag is not set)");

    const auto names = image.exported_names();
    if (std::find(names.begin(), names.end(), program_entry_point) == names.end()) {
        throw InputError(name + " does not export " + std::string(program_entry_point) + " by name (it exports " +
                         std::to_string(names.size()) + (names.size() == 1 ? " name)" : " names)"));
    }
}

}  // namespace zorvex
