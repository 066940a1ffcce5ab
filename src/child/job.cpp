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

// The attribute that names a new process's jobs, applied by the system as
// it creates the process (PROC_THREAD_ATTRIBUTE_JOB_LIST, Windows 10 and
// later; the headers name it only for programs that require Windows 10).
constexpr DWORD_PTR job_list_attribute = 13 | PROC_THREAD_ATTRIBUTE_INPUT;
// A list of one attribute takes 48 bytes on 64-bit Windows 10 and Wine 8.0.
constexpr size_t attribute_list_room = 128;

// The list naming `job` in `room`, or null where the system has no such
// attribute (before Windows 10). The list keeps a pointer to `job` itself.
LPPROC_THREAD_ATTRIBUTE_LIST job_list_in(std::span<unsigned char, attribute_list_room> room, HANDLE& job)
{
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(room.data());
    SIZE_T size = room.size();
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return nullptr;
    if (!UpdateProcThreadAttribute(list, 0, job_list_attribute, &job, sizeof job, nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        return nullptr;
    }
    return list;
}

}  // namespace

// Where the system names the job at creation, the process is in it from its
// first instant, and a starter killed at any instant takes it along; a
// failure then is the start's, never a start outside the job. Before
// Windows 10 it is put in the job while suspended: a starter killed before
// that leaves it suspended outside the job. Either way it is created
// suspended and resumed once watched for its entry point.
bool start_in_job(const wchar_t* application, wchar_t* command_line, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& started)
{
    HANDLE job = job_ending_with_this_process();
    alignas(8) unsigned char room[attribute_list_room];
    if (LPPROC_THREAD_ATTRIBUTE_LIST list = job != nullptr ? job_list_in(room, job) : nullptr) {
        STARTUPINFOEXW extended = {};
        extended.StartupInfo = startup;
        extended.StartupInfo.cb = sizeof extended;
        extended.lpAttributeList = list;
        BOOL created = CreateProcessW(application, command_line, nullptr, nullptr, TRUE,
                                      NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED
                                          | EXTENDED_STARTUPINFO_PRESENT,
                                      nullptr, nullptr, &extended.StartupInfo, &started);
        DWORD error = GetLastError();
        DeleteProcThreadAttributeList(list);
        SetLastError(error);
        if (!created)
            return false;
    } else {
        if (!CreateProcessW(application, command_line, nullptr, nullptr, TRUE,
                            NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                            &started))
            return false;
        // Without a job (a system that cannot nest them) the process still runs.
        if (job != nullptr)
            AssignProcessToJobObject(job, started.hProcess);
    }
    watch_for_entry_point(application, started);
    ResumeThread(started.hThread);
    return true;
}
