// `exe --run`: packaging a folder as it is, with the kit's ready program
// library (zorvex-run.dll) starting one program of the folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "input/pack_input.h"

namespace zorvex {

inline constexpr std::string_view runner_library_file = "zorvex-run.dll";
// The entry beside the runner that holds the program's entry name in UTF-8.
inline constexpr std::u16string_view program_name_entry = u"zorvex-run.program";
// The entry beside it that holds the arguments the program gets before the
// user's, each in UTF-8 and ended by a NUL; only in a package that has them.
inline constexpr std::u16string_view run_arguments_entry = u"zorvex-run.arguments";
// The most UTF-16 units the fixed arguments may take, one separator each
// included: cmd.exe's whole line, leaving most of a command line to the user.
inline constexpr std::size_t max_run_argument_units = 8191;

// The runner first, every file of `folder`, the program's name entry and,
// when `arguments` are given, the entry that holds them.
// Before anything is read, `program` (relative to the folder, '/' or '\'
// separated) is checked to name a file inside it; then that the file is a
// 64-bit or 32-bit Windows program, not a DLL, named exactly as its entry;
// and that a console program goes with a console launcher (a window program
// in a console launcher gets a warning). Throws InputError naming the file.
PackInput collect_run_input(const std::string& program, const std::filesystem::path& folder,
                            const std::filesystem::path& runner, bool console_launcher,
                            const std::vector<std::string>& arguments = {});

// The entry name of the program that input made by collect_run_input starts.
std::u16string run_program_name(const PackInput& input);

}  // namespace zorvex
