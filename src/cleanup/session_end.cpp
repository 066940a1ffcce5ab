// The session's end for a window launcher, which gets no console events: a
// hidden top-level window on a thread of its own answers WM_QUERYENDSESSION,
// and on WM_ENDSESSION (or a request to close it) ends the run as a console
// event does, before Windows ends the process.
#include "child/child.h"
#include "cleanup/cleanup.h"

namespace {

// The child gets this long to end by itself once the session ends: with the
// deletion after it, the parent is done well within the five seconds that
// Windows waits for an application before it offers to end it.
constexpr DWORD session_end_grace_ms = 2000;
// A window's own thread needs no more stack than an event's clean-up.
constexpr SIZE_T watcher_stack_size = 512 * 1024;
constexpr const wchar_t* window_class_name = L"ZorvexSessionEnd";
// Long enough for a window's making on a busy machine, short enough that a
// stuck watcher delays nothing the user waits for.
constexpr DWORD window_made_wait_ms = 5000;

// Set once the watcher's window is made or given up.
HANDLE window_settled;

using register_class_function = ATOM(WINAPI*)(const WNDCLASSW*);
using create_window_function = HWND(WINAPI*)(DWORD, const wchar_t*, const wchar_t*, DWORD, int,
                                              int, int, int, HWND, HMENU, HINSTANCE, void*);
using get_message_function = BOOL(WINAPI*)(MSG*, HWND, UINT, UINT);
using dispatch_message_function = LRESULT(WINAPI*)(const MSG*);

WNDPROC default_window_procedure;

LRESULT CALLBACK session_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wparam)
            end_run_after_event(session_end_grace_ms);
        return 0;
    case WM_CLOSE:
        end_run_after_event(console_event_grace_ms);
    default:
        return default_window_procedure(window, message, wparam, lparam);
    }
}

void* find(HMODULE user32, const char* name)
{
    return user32 == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(user32, name));
}

// The watcher's window, or null when it cannot be made.
HWND make_session_window(HMODULE user32)
{
    auto register_class = reinterpret_cast<register_class_function>(find(user32, "RegisterClassW"));
    auto create_window = reinterpret_cast<create_window_function>(find(user32, "CreateWindowExW"));
    default_window_procedure = reinterpret_cast<WNDPROC>(find(user32, "DefWindowProcW"));
    if (register_class == nullptr || create_window == nullptr || default_window_procedure == nullptr)
        return nullptr;
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = session_window;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = window_class_name;
    // Top-level, never shown: a message-only window gets no broadcasts.
    if (register_class(&window_class) == 0)
        return nullptr;
    return create_window(0, window_class_name, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                         window_class.hInstance, nullptr);
}

DWORD WINAPI watch_session(void*)
{
    HMODULE user32 = load_user32();
    HWND window = make_session_window(user32);
    SetEvent(window_settled);
    auto get_message = reinterpret_cast<get_message_function>(find(user32, "GetMessageW"));
    auto dispatch_message = reinterpret_cast<dispatch_message_function>(find(user32, "DispatchMessageW"));
    if (window == nullptr || get_message == nullptr || dispatch_message == nullptr)
        return 0;
    MSG message;
    while (get_message(&message, nullptr, 0, 0) > 0)
        dispatch_message(&message);
    return 0;
}

}  // namespace

void watch_for_session_end()
{
    if (!launched_as_window_program())
        return;
    window_settled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, watcher_stack_size, watch_session, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr)
        CloseHandle(thread);
    else if (window_settled != nullptr)
        SetEvent(window_settled);
}

void wait_for_session_window()
{
    if (window_settled != nullptr)
        WaitForSingleObject(window_settled, window_made_wait_ms);
}
