// What the launch sequence tells the progress window's thread: the program
// is reached, or the start failed and the window goes before its message.
#include "launcher/launcher.h"

progress_signals progress;

void progress_reached_program(HANDLE started)
{
    if (progress.thread == nullptr || WaitForSingleObject(progress.reached, 0) == WAIT_OBJECT_0)
        return;
    if (started != nullptr)
        DuplicateHandle(GetCurrentProcess(), started, GetCurrentProcess(), &progress.program, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    progress.reached_at = GetTickCount64();
    SetEvent(progress.reached);
}

// The window's thread may be the one failing (it never is: Cancel ends the
// run through the event's clean-up). Wine (8.0) was seen to hang for good
// in a process that ended while that thread loaded user32 and comctl32.
void close_progress_window()
{
    if (progress.thread == nullptr || GetCurrentThreadId() == progress.thread_id)
        return;
    progress.abandoned = true;
    progress.reached_at = GetTickCount64();
    SetEvent(progress.reached);
    HWND window = progress.shown.load();
    using post_message_function = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
    auto post_message = reinterpret_cast<post_message_function>(
        reinterpret_cast<void*>(GetProcAddress(load_user32(), "PostMessageW")));
    if (window != nullptr && post_message != nullptr)
        post_message(window, progress_close_message, 0, 0);
    WaitForSingleObject(progress.thread, 5000);
}
