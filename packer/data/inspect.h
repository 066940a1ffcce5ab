// Inspecting attached data, alone or inside a launcher .exe's resource 27:
// frames, entry table, entries and trailer, listed as they are read, and
// whether the data decodes cleanly to its end marker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>

namespace zorvex {

// Reads the file once, front to back, printing the listing to `out` as it
// goes, in memory that does not grow with the data (beyond the window its
// frames ask for). Returns the number of problems found: 0 when the data
// would unpack cleanly. Throws InputError when the file cannot be read or is
// a malformed PE image; everything wrong with the attached data itself is a
// problem, listed where it is found.
std::uint64_t inspect_file(const std::filesystem::path& path, std::ostream& out);

}  // namespace zorvex
