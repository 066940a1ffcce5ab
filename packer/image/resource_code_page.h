// Setting the code page of every resource in a linked PE image, which the
// resource compiler leaves at 0 and the launcher's image declares as 1252.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zorvex {

inline constexpr std::uint32_t launcher_resource_code_page = 1252;

// Rewrites the CodePage field of each resource data entry in place and
// returns how many there are. Throws InputError naming the file when it is
// not a PE image with a well-formed resource directory.
int set_resource_code_pages(const std::filesystem::path& image, std::uint32_t code_page);

}  // namespace zorvex
