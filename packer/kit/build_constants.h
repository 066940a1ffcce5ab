// The values a launcher reads from its build-constants block, and the block's
// bytes as the launcher's layout (resources/build_constants_layout.h) has them.
#pragma once

#include <optional>
#include <string>

#include "base/little_endian.h"

namespace zorvex {

struct BuildConstants {
    std::string product;       // UTF-8, the PRODUCT text
    std::string version_text;  // "2.3.1-2.3.1.0"
    std::string target_spec;   // where the launcher unpacks
    bool extract_once = false;
    bool parent_starts_program = false;
    bool progress_window = false;  // a window launcher's window while a slow start unpacks
};

// Throws InputError naming the text that does not fit its place.
Bytes build_constants_block(const BuildConstants& constants);

// The block's size, marker and layout version, for finding it in a kit image.
std::size_t build_constants_block_size();
// Why `block` (at least build_constants_block_size() bytes) is not a block
// of this packer's layout, or nothing when it is.
std::optional<std::string> build_constants_block_problem(const unsigned char* block);

}  // namespace zorvex
