// The runner's run_code: starts the program with the run's arguments, standard
// handles, environment and current directory, waits, and returns its status.
#include "child/child.h"
#include "runner/runner.h"

#include <cstdlib>

static wchar_t program_command_line[command_line_capacity];
static HANDLE program;

// Ctrl+C and Ctrl+Break reach the program too (the same console): it decides
// whether to end, and this process stays to pass its status on, so the
// launcher deletes the unpacked files only after the program has ended. On a
// close, log-off or shut-down the program gets its moments first.
static BOOL WINAPI wait_for_program_on_console_event(DWORD control_type)
{
    if (control_type == CTRL_C_EVENT || control_type == CTRL_BREAK_EVENT)
        return TRUE;
    if (program != nullptr)
        WaitForSingleObject(program, console_event_grace_ms);
    return FALSE;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv)
{
    const wchar_t* path = program_to_start();
    // The program's own path first, as a start by hand would give it, then the
    // package's fixed arguments; the vector is the C runtime's, which this
    // process no longer needs.
    argv[0] = const_cast<wchar_t*>(path);
    if (!join_program_arguments(program_command_line, argc, argv, unpacked_directory()))
        end_with_failure();

    STARTUPINFOW startup = startup_for_program();
    SetConsoleCtrlHandler(wait_for_program_on_console_event, TRUE);
    PROCESS_INFORMATION started = {};
    // In a job that ends the program when this process ends, however it ends:
    // the launcher stops this process after its console-event grace, and a
    // program left running would lose its files to the clean-up.
    if (!start_in_job(path, program_command_line, startup, started)) {
        report_program_start_failed(path, GetLastError());
        end_with_failure();
    }
    CloseHandle(started.hThread);
    program = started.hProcess;
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(started.hProcess, &status)) {
        report_system_error_about("Error, couldn't read the exit status of '", path, "'.",
                                  GetLastError());
        end_with_failure();
    }
    explain_loader_failure(path, status);
    return static_cast<int>(status);
}
