// Files, paths, variables and the clock as the Windows tests of both suites need them.
#pragma once

#include <optional>
#include <string>

namespace harness {

std::wstring from_unix_path(const char* path);  // a build path as Wine sees it
void remove_tree(const std::wstring& path);
// The variable's value; nullopt when it is not set (an empty value is a value).
std::optional<std::wstring> environment_variable(const wchar_t* name);
// The system time in 100-ns intervals since 1601, as {TIME} writes it.
long long system_time_now();

// A path on Wine's Z: drive as the Unix programs see it.
std::wstring unix_path(const std::wstring& path);
// Runs a Unix program such as Z:\bin\ln, as Wine (8.0) starts them like
// Windows ones; its exit status.
unsigned long run_unix_program(const wchar_t* program, std::wstring command_line);
// A Unix symbolic link to a directory: Wine (8.0) makes none through
// CreateSymbolicLinkW (it reports success and does nothing) nor through
// reparse points, and shows a Unix link to a directory as a reparse point.
void make_unix_link(const std::wstring& link, const std::wstring& target);

}  // namespace harness
