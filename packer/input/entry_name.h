// Windows file-name rules applied to entry names: which names the launcher
// could not create under its unpack folder, and why.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvex {

// Why Windows cannot create a file or folder with this one-component name,
// or nothing when it can.
std::optional<std::string> file_name_problem(std::u16string_view component);

// The same for a whole entry name ("sub\file.txt"): relative, every
// component valid, at most max_name_units code units.
std::optional<std::string> entry_name_problem(std::u16string_view name);

}  // namespace zorvex
