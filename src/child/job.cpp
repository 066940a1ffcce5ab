// The job that ends a started process with the process that started it,
// however that one ends (Task Manager, TerminateProcess, a crash): the system
// closes the job's last handle then, which ends every process in it.
#include "child/child.h"

namespace {

// Processes that the started one starts itself are not held (they break
// away silently), as with a start by hand: a copy of the package that the
// application starts is a run's user of its own, which the run lock covers.
HANDLE job_ending_with_this_process()
{
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        if (created != nullptr
            && !SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                        sizeof limits)) {
            CloseHandle(created);
            created = nullptr;
        }
        return created;
    }();
    return job;
}

}  // namespace

bool start_in_job(const wchar_t* application, wchar_t* command_line, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& started)
{
    if (!CreateProcessW(application, command_line, nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &started))
        return false;
    // Without a job (a system that cannot nest them) the process still runs.
    if (HANDLE job = job_ending_with_this_process())
        AssignProcessToJobObject(job, started.hProcess);
    ResumeThread(started.hThread);
    return true;
}
