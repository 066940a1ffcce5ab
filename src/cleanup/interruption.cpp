// The files the main thread writes into the folder it fills, and the stop of
// the unpacking on a console or session event: the event's thread asks, the
// main thread stops at its next chunk, closes its files and says so; only
// then does the event's clean-up delete the folder. A failure closes them too.
#include "cleanup/cleanup.h"

#include <atomic>

namespace {

// Long enough for any chunk: a frame being decoded, a write to a slow disk.
constexpr DWORD stop_wait_ms = 5000;

std::atomic<bool> stop_requested;

// The file being written and the manifest: the main thread's alone.
HANDLE open_files[2];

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

void writing_into(HANDLE file)
{
    for (HANDLE& slot : open_files) {
        if (slot == nullptr) {
            slot = file;
            return;
        }
    }
}

void done_writing(HANDLE file)
{
    for (HANDLE& slot : open_files) {
        if (slot == file)
            slot = nullptr;
    }
    CloseHandle(file);
}

void close_files_being_written()
{
    for (HANDLE& slot : open_files) {
        if (slot != nullptr)
            CloseHandle(slot);
        slot = nullptr;
    }
}

void stop_unpacking()
{
    close_files_being_written();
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
