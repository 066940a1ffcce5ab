// Child process: the child's command line, its start, wait and clean-up with
// the console handler, and the child instance's entry into the program library.
#pragma once

#include "launcher/launcher.h"

const wchar_t* obtain_module_path();
const wchar_t* build_child_command_line();
// Joins arguments by the quoting rule into `line`; the pieces of
// build_child_command_line, exposed for their tests.
void join_arguments(std::span<wchar_t> line, int count, const wchar_t* const* vector);
void append_quoted_argument(std::span<wchar_t> line, const wchar_t* argument);
STARTUPINFOW startup_with_standard_handles();

// Set by the first clean-up, under the lock that the child's start takes too.
extern bool cleanup_begun;
DWORD run_child();
void cleanup_target();
void delete_target_directory();
void remove_tree(const wchar_t* root);
BOOL WINAPI console_ctrl_handler(DWORD control_type);

void restrict_dll_search();
HMODULE load_program_library();
int enter_program_library();
