// The child's start (or the packaged program's in its place), wait and exit
// status, and the clean-up of the target directory after it has ended, when
// the run fails, or on a console or session event.
#include "child/child.h"
#include "cleanup/cleanup.h"

#include <cstdlib>

// Starting the child and beginning a clean-up exclude each other: once a
// clean-up has begun no child starts, and a child started before it is in
// child_process by the time the clean-up looks there.
static SRWLOCK start_or_cleanup = SRWLOCK_INIT;
bool cleanup_begun;
bool child_started;

// The main thread waits on the child's own handle and alone closes it;
// `child_process` holds a duplicate for the clean-up, which whoever takes
// it out first closes. So each handle is closed once, and the exit code is
// read from a handle that no other thread can close. A start that fails
// is reported through `report_start_failed`, and the run ends.
static DWORD start_and_wait(const wchar_t* application, const wchar_t* command_line,
                            STARTUPINFOW startup,
                            void (*report_start_failed)(const wchar_t* application, DWORD error))
{
    PROCESS_INFORMATION child = {};
    AcquireSRWLockExclusive(&start_or_cleanup);
    if (cleanup_begun) {
        ReleaseSRWLockExclusive(&start_or_cleanup);
        // A console event came during the unpacking: the run ends as the
        // event would have ended it.
        cleanup_target();
        return STATUS_CONTROL_C_EXIT;
    }
    if (!start_in_job(application, const_cast<wchar_t*>(command_line), startup, child)) {
        DWORD error = GetLastError();
        ReleaseSRWLockExclusive(&start_or_cleanup);
        report_start_failed(application, error);
        end_with_failure();
    }
    CloseHandle(child.hThread);
    child_started = true;
    progress_reached_program(child.hProcess);
    DWORD status = 0;
    HANDLE for_cleanup = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), child.hProcess, GetCurrentProcess(), &for_cleanup, 0,
                        FALSE, DUPLICATE_SAME_ACCESS))
        child_process = for_cleanup;
    ReleaseSRWLockExclusive(&start_or_cleanup);

    // Idle until the child ends: the time for what earlier runs left.
    sweep_left_behind_folders();
    WaitForSingleObject(child.hProcess, INFINITE);
    if (!GetExitCodeProcess(child.hProcess, &status))
        status = 1;
    CloseHandle(child.hProcess);
    if (HANDLE unused = child_process.exchange(nullptr))
        CloseHandle(unused);
    cleanup_target();
    return status;
}

static void child_start_failed(const wchar_t*, DWORD error)
{
    report_system_error(message_launch_failed, error);
}

DWORD run_child()
{
    const wchar_t* module = obtain_module_path();
    return start_and_wait(module, build_child_command_line(module), startup_with_standard_handles(),
                          child_start_failed);
}

// The program's own failures end the run as the ready runner's would: a
// message naming the file, status 2, and nothing left in the temporary folder.
// One that Windows' loader ends is explained once the folder is gone.
DWORD run_packaged_program()
{
    static wchar_t program[path_capacity];
    if (!named_program_path(program, target_directory))
        end_with_failure();
    const wchar_t* command_line = build_program_command_line(program, target_directory);
    if (command_line == nullptr)
        end_with_failure();
    DWORD status =
        start_and_wait(program, command_line, startup_for_program(), report_program_start_failed);
    explain_loader_failure(program, status);
    return status;
}

// Takes the child out of child_process, gives it `grace` to end by itself,
// ends it if it has not, and removes the target directory (unless a copy
// that the application started still uses it).
static void cleanup_with_grace(DWORD grace)
{
    AcquireSRWLockExclusive(&start_or_cleanup);
    cleanup_begun = true;
    HANDLE child = child_process.exchange(nullptr);
    ReleaseSRWLockExclusive(&start_or_cleanup);
    if (child != nullptr) {
        if (WaitForSingleObject(child, grace) != WAIT_OBJECT_0)
            TerminateProcess(child, 0);
        CloseHandle(child);
    }
    remove_own_run_folder();
}

void cleanup_target()
{
    cleanup_with_grace(console_event_grace_ms);
}

// An event may come while the main thread unpacks: it stops at its next
// chunk, with the file it writes closed, before anything is deleted.
void clean_up_after_event(DWORD grace)
{
    interrupt_unpacking();
    cleanup_with_grace(grace);
}

void end_run_after_event(DWORD grace)
{
    clean_up_after_event(grace);
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// Ctrl+C and Ctrl+Break reach every process of the console: once the child
// (or the program) has started, they are its own, as they would be had the
// user started it, and it decides whether to end; this process keeps waiting
// and cleans up after it. Before that, they stop the run and no child starts.
static bool event_belongs_to_child()
{
    AcquireSRWLockExclusive(&start_or_cleanup);
    bool started = child_started;
    if (!started)
        cleanup_begun = true;
    ReleaseSRWLockExclusive(&start_or_cleanup);
    return started;
}

BOOL WINAPI console_ctrl_handler(DWORD control_type)
{
    switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (event_belongs_to_child())
            return TRUE;
        clean_up_after_event(console_event_grace_ms);
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        clean_up_after_event(console_event_grace_ms);
        break;
    default:
        break;
    }
    return FALSE;  // the system's default handling then ends the parent
}
