// The runner's run_code: starts the program with the run's arguments, standard
// handles, environment and current directory, waits, and returns its status.
#include "child/child.h"
#include "runner/runner.h"

#include <cstdlib>

constexpr DWORD console_close_grace_ms = 5000;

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
        WaitForSingleObject(program, console_close_grace_ms);
    return FALSE;
}

// A job that ends the program when this process ends, however it ends: the
// launcher stops this process after its console-event grace, and a program
// left running would lose its files to the clean-up. Processes the program
// starts are not held (they break away silently), as with a start by hand.
static HANDLE job_ending_with_this_process()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (job != nullptr
        && !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        job = nullptr;
    }
    return job;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv)
{
    const wchar_t* path = program_to_start();
    // The program's own path first, as a start by hand would give it, then the
    // package's fixed arguments; the vector is the C runtime's, which this
    // process no longer needs.
    argv[0] = const_cast<wchar_t*>(path);
    if (!join_program_arguments(program_command_line, argc, argv, unpacked_directory()))
        exit(2);

    STARTUPINFOW startup = startup_for_program();
    SetConsoleCtrlHandler(wait_for_program_on_console_event, TRUE);
    PROCESS_INFORMATION started = {};
    HANDLE job = job_ending_with_this_process();
    if (!CreateProcessW(path, program_command_line, nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &started)) {
        report_program_start_failed(path, GetLastError());
        exit(2);
    }
    // Without a job (a system that cannot nest them) the program still runs.
    if (job != nullptr)
        AssignProcessToJobObject(job, started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    program = started.hProcess;
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(started.hProcess, &status)) {
        report_system_error_about("Error, couldn't read the exit status of '", path, "'.",
                                  GetLastError());
        exit(2);
    }
    return static_cast<int>(status);
}
