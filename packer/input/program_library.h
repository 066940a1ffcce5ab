// What the launcher demands of the program library, the first entry: a
// 64-bit x86 DLL that exports run_code by name.
#pragma once

#include <filesystem>
#include <string_view>

namespace zorvex {

inline constexpr std::string_view program_entry_point = "run_code";

// Throws InputError naming the file when the launcher could not load it and
// call its entry point.
void check_program_library(const std::filesystem::path& path);

}  // namespace zorvex
