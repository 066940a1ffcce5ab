// Child process: the child's command line, its start, wait and clean-up with
// the console handler, the child instance's entry into the program library,
// and the program that an `exe --run` package starts in the child's place.
#pragma once

#include "launcher/launcher.h"

const wchar_t* obtain_module_path();
// The parent's own arguments, split again by the system, after `first`.
const wchar_t* build_child_command_line(const wchar_t* first);
// Joins arguments by the quoting rule into `line`; the pieces of
// build_child_command_line, exposed for their tests.
void join_arguments(std::span<wchar_t> line, int count, const wchar_t* const* vector);
void append_quoted_argument(std::span<wchar_t> line, const wchar_t* argument);
STARTUPINFOW startup_with_standard_handles();
// The same and the window state this process was started with.
STARTUPINFOW startup_for_program();

// A started process is in a job that ends it when this process ends; what it
// starts itself may break away. The job is named at its creation (Windows 10
// on); before, it is assigned while the process is suspended. Either way the
// process is watched for its entry point before it is resumed.
bool start_in_job(const wchar_t* application, wchar_t* command_line, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& started);

// Windows' loader ends a process whose DLLs it cannot find, bind or
// initialise before the program's entry point runs (loader_failure.cpp).
// Arms the watch on the process just created from `application`, suspended.
void watch_for_entry_point(const wchar_t* application, const PROCESS_INFORMATION& started);
// After the last started process has ended with `status`: when the loader
// ended it before its entry point with a status of its own, one line naming
// `program` and what the status means. The status itself is left as it is.
void explain_loader_failure(const wchar_t* program, DWORD status);

// How long a child gets to end by itself after a console event or a close.
inline constexpr DWORD console_event_grace_ms = 5000;
// Set by the first clean-up, under the lock that the child's start takes too.
extern bool cleanup_begun;
// Set under the same lock once the child (or the program) has started: from
// then on Ctrl+C and Ctrl+Break are its own, and the parent only waits.
extern bool child_started;
// Starts the child, sweeps what earlier runs left while it runs, waits,
// cleans up and returns the child's status.
DWORD run_child();
// In a build that starts its program itself: that program, from the target
// directory, in the child's place, with the same wait and clean-up.
DWORD run_packaged_program();
// After the child: ends it after the grace if it still runs, and removes the
// target directory unless another process of the run still uses it.
void cleanup_target();
// The same for an event on another thread, after the unpacking has stopped;
// `end_run_after_event` then ends the process as a console event does.
void clean_up_after_event(DWORD grace);
[[noreturn]] void end_run_after_event(DWORD grace);
BOOL WINAPI console_ctrl_handler(DWORD control_type);

void restrict_dll_search();
HMODULE load_program_library();
int enter_program_library();

// The entry beside the ready runner (zorvex-run.dll) that names, in UTF-8, the
// program an `exe --run` package starts.
inline constexpr const wchar_t* program_name_entry = L"zorvex-run.program";
// DIRECTORY, a backslash and the name read from DIRECTORY's name entry, into
// `path`; reports a name that is missing, unreadable or not UTF-8 and returns false.
bool named_program_path(std::span<wchar_t> path, const wchar_t* directory);
// "Error, couldn't start 'PROGRAM'." with the system's text for `error`.
void report_program_start_failed(const wchar_t* program, DWORD error);

// The entry beside the program's name that holds the arguments an `exe --run`
// package passes before the user's (fixed_arguments.cpp); absent without them.
inline constexpr const wchar_t* arguments_entry = L"zorvex-run.arguments";
// vector[0] (the program), the fixed arguments read from DIRECTORY's entry with
// "{APP_DIR}" expanded to DIRECTORY, then vector[1..count), joined by the
// quoting rule into `line`; reports an entry it cannot read and returns false.
bool join_program_arguments(std::span<wchar_t> line, int count, const wchar_t* const* vector,
                            const wchar_t* directory);
// The parent's own arguments after `program` and the fixed arguments.
const wchar_t* build_program_command_line(const wchar_t* program, const wchar_t* directory);
