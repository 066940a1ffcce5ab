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

}  // namespace harness
