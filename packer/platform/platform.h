// The few operating-system specific bits: opening files by path, terminal
// detection, native file names as UTF-16, and Windows-like upper-casing.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvex {

// Like std::fopen, but takes any path the platform can name; errno on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Creates a new file for writing ("wbx"); a program is made executable as a
// compiler makes its output (0777 less the umask, 0666 less it otherwise).
enum class NewFileKind { data, program };
std::FILE* create_new_file(const std::filesystem::path& path, NewFileKind kind);

bool stderr_is_terminal();

// One file name as stored by the file system, as UTF-16; empty optional when
// it is not valid Unicode (on POSIX: not valid UTF-8).
std::optional<std::u16string> file_name_to_utf16(const std::filesystem::path& file_name);

// The path's native text (bytes on POSIX, converted from UTF-16 on Windows).
std::string path_text(const std::filesystem::path& path);

// Upper-cases each code unit the way Windows compares file names: simple
// one-to-one mappings of the Basic Multilingual Plane, surrogates untouched.
std::u16string upper_case_for_file_names(std::u16string_view name);

}  // namespace zorvex
