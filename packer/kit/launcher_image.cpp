// Loading a kit image whole (it is small) and finding its build constants.
#include "kit/launcher_image.h"

#include <algorithm>

#include "base/errors.h"
#include "base/text.h"
#include "kit/build_constants.h"
#include "kit/launcher_kit.h"
#include "platform/file_reader.h"
#include "resources/build_constants_layout.h"

namespace zorvex {
namespace {

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& problem) {
    throw ToolchainError("launcher kit image " + quote(path) + " cannot be used: " + problem +
                         "; take bin and lib from the same unzipped (or installed) zorvex-pack, or name the kit of "
                         "this zorvex-pack with --kit DIR");
}

}  // namespace

// The checks work inwards: read the file, parse it, find the section, measure it, then compare the
// block in it.
LauncherImage load_launcher_image(const std::filesystem::path& path) {
    LauncherImage launcher;
    launcher.path = path;
    Bytes bytes;
    try {
        FileReader file(path);
        bytes = file.read_exact(0, file.size());
    } catch (const InputError& error) {
        // Rethrowing the reader's InputError as ToolchainError reports the failure as a problem of
        // the kit, not of the packer's input.
        throw ToolchainError(std::string("launcher kit image: ") + error.what());
    }
    try {
        launcher.image = read_bare_image(std::move(bytes));
    } catch (const MalformedImage& problem) {
        refuse(path, problem.what());
    }
    const ImageSection* section = launcher.image.section(build_constants_layout::section_name);
    if (!section) refuse(path, std::string("it has no section ") + build_constants_layout::section_name);
    // The smaller of the two sizes counts, since raw size can include file padding and virtual
    // size can exceed what the file holds. With 512 raw and 40 virtual bytes, 40 are usable.
    if (std::min(section->raw_size, section->virtual_size) < build_constants_block_size()) {
        refuse(path, std::string("its section ") + build_constants_layout::section_name + " is too small");
    }
    launcher.constants_offset = section->raw_offset;
    // This check gets a bare pointer and no length, so the size test above has to come first.
    if (const auto problem = build_constants_block_problem(&launcher.image.bytes[launcher.constants_offset])) {
        refuse(path, *problem);
    }
    return launcher;
}

}  // namespace zorvex
