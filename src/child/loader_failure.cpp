// A started program that Windows' loader ended before its entry point ran (a
// DLL or a function missing, a bad image): told apart and explained in one line.
#include "child/child.h"

#include <cstring>

namespace {

// Two calls are queued to the new process's main thread while it is still
// suspended: SetEvent on a duplicate of `entry_reached`, then CloseHandle on
// that duplicate. A thread runs queued calls only when it waits alertably,
// and a new main thread first does so when the loader has initialised the
// process (every DLL found, bound and initialised), right before it calls the
// program's entry point (so do Windows' loader and, tried, Wine 8.0's); when
// the loader ends the process instead, they never run. So the event tells
// whether the entry point was reached; should a DLL wait alertably while it
// initialises, they run earlier, and a later failure goes unexplained, never
// the other way round. Nothing of the program is written or patched.
HANDLE entry_reached;
bool watching;

// The calls are addresses in this process's kernel32 or KERNELBASE, system
// DLLs that Windows maps at one address in every process of one machine
// type: only a program of this process's machine gets them.
bool same_machine(const wchar_t* application)
{
    HANDLE file = CreateFileW(application, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char header[4096];
    DWORD got = 0;
    bool read = ReadFile(file, header, sizeof header, &got, nullptr);
    CloseHandle(file);
    // The signature and the file header, which names the machine, must lie in what was read.
    constexpr DWORD signature_and_file_header = sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(header);
    if (!read || got < sizeof *dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0
        || static_cast<DWORD>(dos->e_lfanew) > got - signature_and_file_header)
        return false;
    const unsigned char* nt = header + dos->e_lfanew;
    DWORD signature;
    IMAGE_FILE_HEADER file_header;
    memcpy(&signature, nt, sizeof signature);
    memcpy(&file_header, nt + sizeof signature, sizeof file_header);
    return signature == IMAGE_NT_SIGNATURE && file_header.Machine == IMAGE_FILE_MACHINE_AMD64;
}

struct loader_status {
    DWORD status;
    const char* meaning;
};

// The statuses with which Windows' loader ends a process that it could not
// prepare (ntstatus.h names them STATUS_DLL_NOT_FOUND and so on); a code
// integrity policy's refusal of a DLL is one of them.
constexpr loader_status loader_statuses[] = {
    {0xC0000135, "a DLL it needs was not found"},
    {0xC0000139, "a DLL it needs lacks a function it uses"},
    {0xC0000138, "a DLL it needs lacks an ordinal it uses"},
    {0xC000007B, "a DLL it needs is not a valid DLL for 64-bit x86 Windows"},
    {0xC0000142, "a DLL it needs failed to initialise"},
    {0xC0000428, "Windows refused the signature of a DLL it needs"},
};

// Every status of the side-by-side facility: an assembly that a manifest
// names is missing or a manifest is broken.
constexpr DWORD side_by_side_facility = 0xC0150000;
constexpr const char* side_by_side_meaning = "its side-by-side configuration is incorrect";

const char* meaning_of(DWORD status)
{
    for (const loader_status& known : loader_statuses) {
        if (known.status == status)
            return known.meaning;
    }
    if ((status & 0xFFFF0000) == side_by_side_facility)
        return side_by_side_meaning;
    return nullptr;
}

}  // namespace

void watch_for_entry_point(const wchar_t* application, const PROCESS_INFORMATION& started)
{
    watching = false;
    if (entry_reached == nullptr)
        entry_reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (entry_reached == nullptr || !ResetEvent(entry_reached) || !same_machine(application))
        return;
    HANDLE in_program = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), entry_reached, started.hProcess, &in_program,
                         EVENT_MODIFY_STATE, FALSE, 0))
        return;
    auto set_event = reinterpret_cast<PAPCFUNC>(reinterpret_cast<void*>(&SetEvent));
    auto close_handle = reinterpret_cast<PAPCFUNC>(reinterpret_cast<void*>(&CloseHandle));
    auto argument = reinterpret_cast<ULONG_PTR>(in_program);
    watching = QueueUserAPC(set_event, started.hThread, argument);
    if (!watching)
        DuplicateHandle(started.hProcess, in_program, nullptr, nullptr, 0, FALSE,
                        DUPLICATE_CLOSE_SOURCE);
    else
        QueueUserAPC(close_handle, started.hThread, argument);  // else it stays, unused
}

void explain_loader_failure(const wchar_t* program, DWORD status)
{
    const char* meaning = meaning_of(status);
    if (meaning == nullptr || !watching || WaitForSingleObject(entry_reached, 0) == WAIT_OBJECT_0)
        return;
    report_loader_failure(program, meaning, status);
}
