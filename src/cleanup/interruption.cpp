// Stopping the unpacking on a console or session event: the event's thread
// asks, the main thread stops at its next chunk, closes the file it writes
// and says so; only then does the event's clean-up delete the folder.
#include "cleanup/cleanup.h"

#include <atomic>

namespace {

// Long enough for any chunk: a frame being decoded, a write to a slow disk.
constexpr DWORD stop_wait_ms = 5000;

std::atomic<bool> stop_requested;

// Set once the main thread writes no more files: it stopped, or the
// unpacking has ended.
HANDLE no_more_writing()
{
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

}  // namespace

bool unpacking_interrupted()
{
    return stop_requested.load(std::memory_order_relaxed);
}

void stop_unpacking(HANDLE file_being_written)
{
    if (file_being_written != nullptr)
        CloseHandle(file_being_written);
    SetEvent(no_more_writing());
    // The event's handler deletes the folder and then ends the process.
    for (;;)
        Sleep(INFINITE);
}

void unpacking_finished()
{
    SetEvent(no_more_writing());
}

void interrupt_unpacking()
{
    stop_requested = true;
    WaitForSingleObject(no_more_writing(), stop_wait_ms);
}
