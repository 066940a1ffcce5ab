// The operating-system specific bits besides processes and interrupts:
// opening files, terminal detection, paths and names in both encodings,
// Windows-like upper-casing, the environment and the program's own path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorvex {

// Like std::fopen, but takes any path the platform can name; errno on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Creates a new file to write and to read back ("w+bx"); a program is made
// executable as a compiler makes its output (0777 less the umask, 0666 less
// it otherwise).
enum class NewFileKind { data, program };
std::FILE* create_new_file(const std::filesystem::path& path, NewFileKind kind);

// An existing file the user may not replace: on Windows one with the
// read-only attribute, which `copy /Y` refuses; elsewhere one without write
// permission for the user, which cp(1) refuses.
bool is_read_only_file(const std::filesystem::path& path);

// Moves `file` to `offset` from its start, past 2 GiB too; false on failure.
bool seek_file(std::FILE* file, std::uint64_t offset);

// The size of an open file, whose position it moves to the end.
std::optional<std::uint64_t> open_file_size(std::FILE* file);

bool stderr_is_terminal();

// One file name as stored by the file system, as UTF-16; empty optional when
// it is not valid Unicode (on POSIX: not valid UTF-8).
std::optional<std::u16string> file_name_to_utf16(const std::filesystem::path& file_name);

// The path's native text (bytes on POSIX, converted from UTF-16 on Windows).
std::string path_text(const std::filesystem::path& path);

// The path a UTF-8 text names (on POSIX its bytes as they are), for paths
// from the command line and the environment.
std::filesystem::path path_from_utf8(std::string_view text);

// The entries of `folder` ("." and ".." left out), as paths under it; sets
// `error` when it cannot be listed. On Windows not through the C runtime,
// whose listing stops at paths of 260 characters.
std::vector<std::filesystem::path> list_directory(const std::filesystem::path& folder, std::error_code& error);

// Upper-cases each code unit the way Windows compares file names: simple
// one-to-one mappings of the Basic Multilingual Plane, surrogates untouched.
std::u16string upper_case_for_file_names(std::u16string_view name);

// An environment variable's value (UTF-8 on Windows), or nothing when unset.
std::optional<std::string> environment_variable(const char* name);

// The running packer's own file, for finding the kit beside it; empty with
// `error` set when the system cannot tell.
std::filesystem::path running_program_path(std::error_code& error);

// A new directory `prefix` + a unique suffix, for this user alone; throws
// OutputError naming `prefix`'s folder.
std::filesystem::path make_unique_directory(const std::filesystem::path& prefix);

}  // namespace zorvex
