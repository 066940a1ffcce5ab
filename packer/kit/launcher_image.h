// A prebuilt launcher image of the kit, read and checked before any work:
// an executable with sections only and a build-constants block of the
// layout this packer fills.
#pragma once

#include <filesystem>

#include "image/bare_image.h"

namespace zorvex {

struct LauncherImage {
    std::filesystem::path path;
    BareImage image;
    std::size_t constants_offset = 0;  // the block's offset in the file
};

// Throws ToolchainError naming the file when it is missing, damaged or made
// for another version of zorvex-pack.
LauncherImage load_launcher_image(const std::filesystem::path& path);

}  // namespace zorvex
