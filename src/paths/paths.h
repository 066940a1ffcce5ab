// Paths and environment: spec expansion, the executable's own path and the
// identity check of a parent, and the variables handed from parent to child.
#pragma once

#include "launcher/launcher.h"

bool expand_spec(std::span<wchar_t> output, const wchar_t* spec);

// Room for a path of path_capacity in its "\\?\UNC\" form.
inline constexpr size_t long_path_capacity = path_capacity + 6;
void long_path_form(std::span<wchar_t> buffer, const wchar_t* path);

const wchar_t* own_executable_path(bool resolved);
void resolve_final_path(std::span<wchar_t> path);
// "\\?\C:\x" becomes "C:\x" and "\\?\UNC\srv\x" becomes "\\srv\x"; any
// other "\\?\" path keeps its prefix.
void rewrite_final_path_prefix(std::span<wchar_t> path);
void shorten_directory_part(std::span<wchar_t> path);
bool parent_is_same_executable(const wchar_t* text);

inline constexpr size_t variable_name_capacity = 40;
inline constexpr const char* parent_variable = "ZORVEX_ONEFILE_PARENT";
inline constexpr const char* start_variable = "ZORVEX_ONEFILE_START";
inline constexpr const char* directory_variable = "ZORVEX_ONEFILE_DIRECTORY";
inline constexpr const char* argv0_variable = "ZORVEX_ORIGINAL_ARGV0";
// Set by a parent instance for the child it starts, and removed by that child
// at once: a copy started by a parent instance never becomes one itself.
inline constexpr const char* child_marker_variable = "ZORVEX_ONEFILE_CHILD";

// Widens ASCII text one byte at a time; aborts unless each byte gives
// exactly one wide character and the whole fits.
void widen_ascii(const char* text, std::span<wchar_t> output);
void widen_variable_name(const char* name, std::span<wchar_t, variable_name_capacity> output);
wchar_t* env_get(const wchar_t* name);
wchar_t* env_get_narrow(const char* name);
void env_set_narrow(const char* name, const wchar_t* value);
void clear_parent_variables();
// Reads and removes the child marker; true when it names `parent`.
bool take_child_marker(const wchar_t* parent);
void set_parent_variable();
// ZORVEX_ONEFILE_DIRECTORY and ZORVEX_ORIGINAL_ARGV0, which the application reads.
void set_application_variables();
// Those two and the child marker, for the child about to start.
void set_launcher_variables();
