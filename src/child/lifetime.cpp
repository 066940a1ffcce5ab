// The child's start (or the packaged program's in its place), wait and exit
// status, and the clean-up of the target directory after it has ended or on a console event.
#include "child/child.h"

#include <cstdlib>

constexpr DWORD console_event_grace_ms = 5000;
constexpr int delete_retries = 20;
constexpr DWORD delete_retry_pause_ms = 100;

// Starting the child and beginning a clean-up exclude each other: once a
// clean-up has begun no child starts, and a child started before it is in
// child_process by the time the clean-up looks there.
static SRWLOCK start_or_cleanup = SRWLOCK_INIT;
bool cleanup_begun;

// The main thread waits on the child's own handle and alone closes it;
// `child_process` holds a duplicate for cleanup_target, which whoever takes
// it out first closes. So each handle is closed once, and the exit code is
// read from a handle that no other thread can close. A start that fails
// ends the run through `start_failed`.
static DWORD start_and_wait(const wchar_t* application, const wchar_t* command_line,
                            STARTUPINFOW startup,
                            void (*start_failed)(const wchar_t* application, DWORD error))
{
    PROCESS_INFORMATION child = {};
    AcquireSRWLockExclusive(&start_or_cleanup);
    if (cleanup_begun) {
        ReleaseSRWLockExclusive(&start_or_cleanup);
        // A console event came during the unpacking, whose later files its
        // clean-up may have missed: they go now, and the run ends as the
        // event would have ended it.
        cleanup_target();
        return STATUS_CONTROL_C_EXIT;
    }
    if (!CreateProcessW(application, const_cast<wchar_t*>(command_line), nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &child)) {
        DWORD error = GetLastError();
        ReleaseSRWLockExclusive(&start_or_cleanup);
        start_failed(application, error);
        exit(2);
    }
    CloseHandle(child.hThread);
    DWORD status = 0;
    HANDLE for_cleanup = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), child.hProcess, GetCurrentProcess(), &for_cleanup, 0,
                        FALSE, DUPLICATE_SAME_ACCESS))
        child_process = for_cleanup;
    ReleaseSRWLockExclusive(&start_or_cleanup);

    WaitForSingleObject(child.hProcess, INFINITE);
    if (!GetExitCodeProcess(child.hProcess, &status))
        status = 1;
    CloseHandle(child.hProcess);
    if (HANDLE unused = child_process.exchange(nullptr))
        CloseHandle(unused);
    cleanup_target();
    return status;
}

// The unpacked files stay: the child copy that could not start would have used them.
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
static void program_start_failed(const wchar_t* program, DWORD error)
{
    report_program_start_failed(program, error);
    cleanup_target();
}

DWORD run_packaged_program()
{
    static wchar_t program[path_capacity];
    const wchar_t* command_line = nullptr;
    if (!named_program_path(program, target_directory)
        || (command_line = build_program_command_line(program, target_directory)) == nullptr) {
        cleanup_target();
        exit(2);
    }
    return start_and_wait(program, command_line, startup_for_program(), program_start_failed);
}

// Up to 21 deletions 100 ms apart: a file that another process holds open
// may be let go in the meantime. The shell's own delete is not used: it
// cannot take paths of MAX_PATH characters or more, and under Wine 8.0 such a
// path in the tree made it delete the current directory's files instead.
void delete_target_directory()
{
    for (int attempt = 0;; ++attempt) {
        remove_tree(target_directory);
        if (attempt == delete_retries)
            return;
        DWORD attributes = GetFileAttributesW(target_directory);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return;
        Sleep(delete_retry_pause_ms);
    }
}

void cleanup_target()
{
    AcquireSRWLockExclusive(&start_or_cleanup);
    cleanup_begun = true;
    HANDLE child = child_process.exchange(nullptr);
    ReleaseSRWLockExclusive(&start_or_cleanup);
    if (child != nullptr) {
        if (WaitForSingleObject(child, console_event_grace_ms) != WAIT_OBJECT_0)
            TerminateProcess(child, 0);
        CloseHandle(child);
    }
    if (!unpacking_started)
        return;
    delete_target_directory();
}

BOOL WINAPI console_ctrl_handler(DWORD control_type)
{
    switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        cleanup_target();
        break;
    default:
        break;
    }
    return FALSE;  // the system's default handling then ends the parent
}
