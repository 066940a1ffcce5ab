// The ready program library (zorvex-run.dll): a run_code that starts a program
// of the unpacked files, named in the entry "zorvex-run.program" beside it.
#pragma once

#include "child/child.h"

// The full path of the program to start: this library's directory and the
// name read from the entry beside it. Reports and ends with status 2 when
// the entry is missing, unreadable or not a name.
const wchar_t* program_to_start();
// This library's directory, the top of the unpacked files (after program_to_start).
const wchar_t* unpacked_directory();
