// The progress window of a slow start, on a thread of its own: the product's
// icon and name, "Starting PRODUCT…", the bytes written and a Cancel button.
#include "child/child.h"
#include "cleanup/cleanup.h"
#include "payload/payload.h"
#include "resources/build_constants.h"
#include "resources/build_constants_layout.h"

#include <commctrl.h>
#include <tlhelp32.h>

#include <atomic>
#include <cwchar>

namespace {

// A start that reaches its program sooner shows nothing: no window flashes.
constexpr ULONGLONG show_after_ms = 400;
// The window's DLLs are loaded this long before it is due (their loading
// takes some 40 ms under Wine 8.0 on a busy machine): a start that reaches
// its program sooner spends nothing on a window.
constexpr ULONGLONG load_lead_ms = 100;
// The program is taken as ready this long after it started, idle or not.
constexpr ULONGLONG ready_at_the_latest_ms = 10000;
// The bar's updates, and the look for the program's readiness.
constexpr DWORD tick_ms = 50;
constexpr int bar_steps = 1000;
// Cancel stops a start whose program is not ready for input: nothing of the
// user's can be lost in it, and a window program gets no event to end by.
constexpr DWORD cancel_grace_ms = 0;
constexpr SIZE_T window_thread_stack_size = 512 * 1024;
constexpr const wchar_t* window_class_name = L"ZorvexProgress";
enum : int { icon_id = 100, text_id = 101, bar_id = 102 };

// Layout at 96 DPI, scaled to the window's monitor.
constexpr int margin = 12, icon_size = 32, gap = 12, text_height = 20, bar_height = 14;
constexpr int content_width = 292, button_width = 75, button_height = 23;
constexpr int text_left = margin + icon_size + gap;
constexpr int client_width = text_left + content_width + margin;
constexpr int bar_top = margin + text_height + 4;
constexpr int button_top = bar_top + bar_height + 12;
constexpr int client_height = button_top + button_height + margin;

// user32, comctl32 and gdi32 are loaded only here, at run time, so that the
// image imports no more DLLs; the calls of later Windows versions are taken
// where they exist.
struct {
    decltype(&RegisterClassExW) register_class;
    decltype(&CreateWindowExW) create_window;
    decltype(&DestroyWindow) destroy_window;
    decltype(&DefWindowProcW) default_procedure;
    decltype(&PeekMessageW) peek_message;
    decltype(&IsDialogMessageW) is_dialog_message;
    decltype(&TranslateMessage) translate_message;
    decltype(&DispatchMessageW) dispatch_message;
    decltype(&MsgWaitForMultipleObjects) wait_for_messages;
    decltype(&SendMessageW) send_message;
    decltype(&PostMessageW) post_message;
    decltype(&SetWindowPos) set_window_pos;
    decltype(&ShowWindow) show_window;
    decltype(&SetFocus) set_focus;
    decltype(&SetForegroundWindow) set_foreground_window;
    decltype(&LoadImageW) load_image;
    decltype(&DestroyIcon) destroy_icon;
    decltype(&LoadCursorW) load_cursor;
    decltype(&GetCursorPos) get_cursor_pos;
    decltype(&MonitorFromPoint) monitor_from_point;
    decltype(&GetMonitorInfoW) get_monitor_info;
    decltype(&AdjustWindowRectEx) adjust_window_rect;
    decltype(&SystemParametersInfoW) system_parameters;
    decltype(&GetWindowLongPtrW) get_window_long;
    decltype(&SetWindowLongPtrW) set_window_long;
    decltype(&EnumWindows) enum_windows;
    decltype(&IsWindowVisible) is_window_visible;
    decltype(&GetWindowThreadProcessId) window_process;
    decltype(&WaitForInputIdle) wait_for_input_idle;
    decltype(&InitCommonControlsEx) init_common_controls;
    decltype(&CreateFontIndirectW) create_font;
    decltype(&DeleteObject) delete_object;
    // Windows 10 (1607, 1703) and later; absent elsewhere.
    DPI_AWARENESS_CONTEXT(WINAPI* set_thread_dpi_awareness)(DPI_AWARENESS_CONTEXT);
    UINT(WINAPI* dpi_for_window)(HWND);
    BOOL(WINAPI* system_parameters_for_dpi)(UINT, UINT, void*, UINT, UINT);
    BOOL(WINAPI* adjust_window_rect_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT);
} calls;

template <class Function>
bool look_up(HMODULE module, const char* name, Function& function)
{
    function = module == nullptr ? nullptr
                                 : reinterpret_cast<Function>(
                                       reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

bool load_window_calls(HMODULE user32)
{
    HMODULE controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE gdi32 = LoadLibraryExW(L"gdi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    look_up(user32, "SetThreadDpiAwarenessContext", calls.set_thread_dpi_awareness);
    look_up(user32, "GetDpiForWindow", calls.dpi_for_window);
    look_up(user32, "SystemParametersInfoForDpi", calls.system_parameters_for_dpi);
    look_up(user32, "AdjustWindowRectExForDpi", calls.adjust_window_rect_for_dpi);
    return look_up(user32, "RegisterClassExW", calls.register_class)
           && look_up(user32, "CreateWindowExW", calls.create_window)
           && look_up(user32, "DestroyWindow", calls.destroy_window)
           && look_up(user32, "DefWindowProcW", calls.default_procedure)
           && look_up(user32, "PeekMessageW", calls.peek_message)
           && look_up(user32, "IsDialogMessageW", calls.is_dialog_message)
           && look_up(user32, "TranslateMessage", calls.translate_message)
           && look_up(user32, "DispatchMessageW", calls.dispatch_message)
           && look_up(user32, "MsgWaitForMultipleObjects", calls.wait_for_messages)
           && look_up(user32, "SendMessageW", calls.send_message)
           && look_up(user32, "PostMessageW", calls.post_message)
           && look_up(user32, "SetWindowPos", calls.set_window_pos)
           && look_up(user32, "ShowWindow", calls.show_window)
           && look_up(user32, "SetFocus", calls.set_focus)
           && look_up(user32, "SetForegroundWindow", calls.set_foreground_window)
           && look_up(user32, "LoadImageW", calls.load_image)
           && look_up(user32, "DestroyIcon", calls.destroy_icon)
           && look_up(user32, "LoadCursorW", calls.load_cursor)
           && look_up(user32, "GetCursorPos", calls.get_cursor_pos)
           && look_up(user32, "MonitorFromPoint", calls.monitor_from_point)
           && look_up(user32, "GetMonitorInfoW", calls.get_monitor_info)
           && look_up(user32, "AdjustWindowRectEx", calls.adjust_window_rect)
           && look_up(user32, "SystemParametersInfoW", calls.system_parameters)
           && look_up(user32, "GetWindowLongPtrW", calls.get_window_long)
           && look_up(user32, "SetWindowLongPtrW", calls.set_window_long)
           && look_up(user32, "EnumWindows", calls.enum_windows)
           && look_up(user32, "IsWindowVisible", calls.is_window_visible)
           && look_up(user32, "GetWindowThreadProcessId", calls.window_process)
           && look_up(user32, "WaitForInputIdle", calls.wait_for_input_idle)
           && look_up(controls, "InitCommonControlsEx", calls.init_common_controls)
           && look_up(gdi32, "CreateFontIndirectW", calls.create_font)
           && look_up(gdi32, "DeleteObject", calls.delete_object);
}

// ---- The window's own state, on its thread ----
HWND icon_control, text_control, bar_control, cancel_button;
HFONT font;
HICON icon;
bool bar_is_marquee;

// Milliseconds left until `at_ms` after the process began (the user's click,
// not this thread's start).
DWORD time_until(ULONGLONG at_ms)
{
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return static_cast<DWORD>(at_ms);
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](FILETIME t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; };
    uint64_t elapsed_ms = ticks(now) > ticks(created) ? (ticks(now) - ticks(created)) / 10000 : 0;
    return elapsed_ms >= at_ms ? 0 : static_cast<DWORD>(at_ms - elapsed_ms);
}

// True once the program is reached, waiting at most `ms` for it.
bool reached_within(DWORD ms)
{
    return WaitForSingleObject(progress.reached, ms) == WAIT_OBJECT_0;
}

UINT window_dpi(HWND window)
{
    UINT dpi = calls.dpi_for_window != nullptr ? calls.dpi_for_window(window) : 0;
    return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

int scaled(int length, UINT dpi)
{
    return MulDiv(length, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The message font at the window's DPI, and the icon at its size there.
void take_dpi(UINT dpi)
{
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    bool known = calls.system_parameters_for_dpi != nullptr
                     ? calls.system_parameters_for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)
                     : calls.system_parameters(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT old_font = font;
    font = known ? calls.create_font(&metrics.lfMessageFont) : nullptr;
    for (HWND control : {text_control, cancel_button})
        calls.send_message(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (old_font != nullptr)
        calls.delete_object(old_font);
    HICON old_icon = icon;
    int size = scaled(icon_size, dpi);
    icon = static_cast<HICON>(calls.load_image(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               size, size, LR_DEFAULTCOLOR));
    calls.send_message(icon_control, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    if (old_icon != nullptr)
        calls.destroy_icon(old_icon);
}

void place_controls(UINT dpi)
{
    struct placement {
        HWND control;
        int left, top, width, height;
    };
    const placement placements[] = {
        {icon_control, margin, margin, icon_size, icon_size},
        {text_control, text_left, margin, content_width, text_height},
        {bar_control, text_left, bar_top, content_width, bar_height},
        {cancel_button, client_width - margin - button_width, button_top, button_width, button_height},
    };
    for (const placement& p : placements)
        calls.set_window_pos(p.control, nullptr, scaled(p.left, dpi), scaled(p.top, dpi), scaled(p.width, dpi),
                             scaled(p.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

// The outer size for the client area at `dpi`.
SIZE window_size(HWND window, UINT dpi)
{
    RECT rect = {0, 0, scaled(client_width, dpi), scaled(client_height, dpi)};
    auto style = static_cast<DWORD>(calls.get_window_long(window, GWL_STYLE));
    auto extended = static_cast<DWORD>(calls.get_window_long(window, GWL_EXSTYLE));
    if (calls.adjust_window_rect_for_dpi != nullptr)
        calls.adjust_window_rect_for_dpi(&rect, style, FALSE, extended, dpi);
    else
        calls.adjust_window_rect(&rect, style, FALSE, extended);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// Indeterminate while nothing tells how much is to be written (data
// without an entry table; a start waiting for another's unpacking).
void update_bar()
{
    uint64_t total = bytes_to_write();
    bool program_reached = WaitForSingleObject(progress.reached, 0) == WAIT_OBJECT_0;
    bool marquee = total == 0 && !program_reached;
    if (marquee != bar_is_marquee) {
        LONG_PTR style = calls.get_window_long(bar_control, GWL_STYLE);
        calls.set_window_long(bar_control, GWL_STYLE, marquee ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
        calls.send_message(bar_control, PBM_SETMARQUEE, marquee, 0);
        bar_is_marquee = marquee;
    }
    if (marquee)
        return;
    uint64_t written = bytes_written();
    int position = program_reached || written >= total
                       ? bar_steps
                       : static_cast<int>(static_cast<double>(written) / static_cast<double>(total) * bar_steps);
    calls.send_message(bar_control, PBM_SETPOS, position, 0);
}

// Cancel (the button, Esc, Enter on the default button, the close box, a
// WM_CLOSE such as taskkill sends) ends the start as a console event does:
// the unpacking stops, the program (when it runs) ends, nothing is left.
void cancel_start(HWND window)
{
    progress.shown = nullptr;
    calls.destroy_window(window);
    end_run_after_event(cancel_grace_ms);
}

LRESULT CALLBACK progress_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wparam) == IDCANCEL || LOWORD(wparam) == IDOK)
            cancel_start(window);
        return 0;
    case WM_CLOSE:
        cancel_start(window);
        return 0;
    case DM_GETDEFID:
        return MAKELRESULT(IDCANCEL, DC_HASDEFID);
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        take_dpi(HIWORD(wparam));
        place_controls(HIWORD(wparam));
        calls.set_window_pos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                             suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default:
        return calls.default_procedure(window, message, wparam, lparam);
    }
}

HWND make_control(HWND parent, const wchar_t* class_name, const wchar_t* text, DWORD style, int id)
{
    return calls.create_window(0, class_name, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

// Made hidden on the monitor where the user clicked (the cursor's), sized
// for that monitor's DPI, centred there and then shown.
HWND make_window()
{
    // Per monitor for this thread's windows only: in an extract-once build
    // the application runs in this process, with the awareness it declares.
    if (calls.set_thread_dpi_awareness != nullptr
        && calls.set_thread_dpi_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) == nullptr)
        calls.set_thread_dpi_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    calls.init_common_controls(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = progress_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = static_cast<HICON>(calls.load_image(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0,
                                                             LR_DEFAULTSIZE | LR_SHARED));
    window_class.hCursor = calls.load_cursor(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = window_class_name;
    if (calls.register_class(&window_class) == 0)
        return nullptr;

    POINT cursor = {};
    calls.get_cursor_pos(&cursor);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (!calls.get_monitor_info(calls.monitor_from_point(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return nullptr;
    const RECT& work = monitor.rcWork;
    HWND window = calls.create_window(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW,
                                      window_class_name, product_text, WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                      work.left, work.top, 1, 1, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return nullptr;
    static wchar_t text[build_constants_layout::product_capacity + 16];
    text[0] = L'\0';
    text_append(text, L"Starting ");
    text_append(text, product_text);
    text_append(text, L"\u2026");
    icon_control = make_control(window, L"STATIC", nullptr, SS_ICON | SS_CENTERIMAGE, icon_id);
    text_control = make_control(window, L"STATIC", text, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, text_id);
    bar_control = make_control(window, PROGRESS_CLASSW, nullptr, 0, bar_id);
    cancel_button = make_control(window, L"BUTTON", L"Cancel", BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL);
    if (icon_control == nullptr || text_control == nullptr || bar_control == nullptr || cancel_button == nullptr) {
        calls.destroy_window(window);
        return nullptr;
    }
    calls.send_message(bar_control, PBM_SETRANGE32, 0, bar_steps);
    UINT dpi = window_dpi(window);
    take_dpi(dpi);
    place_controls(dpi);
    SIZE size = window_size(window, dpi);
    int left = work.left + (work.right - work.left - size.cx) / 2;
    int top = work.top + (work.bottom - work.top - size.cy) / 2;
    calls.set_window_pos(window, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    update_bar();
    calls.show_window(window, SW_SHOWNORMAL);
    calls.set_foreground_window(window);
    calls.set_focus(cancel_button);
    return window;
}

// ---- Whether the program is ready for input ----

// A started process (the child copy, or the program an `exe --run` package
// starts): its first idle moment, as Windows reports it for a GUI program.
bool started_program_ready(HANDLE process)
{
    return calls.wait_for_input_idle(process, 0) == 0;
}

struct window_search {
    DWORD process;
    HWND own;
    bool found;
};

BOOL CALLBACK find_program_window(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<window_search*>(parameter);
    DWORD process = 0;
    calls.window_process(window, &process);
    if (process == search->process && window != search->own && calls.is_window_visible(window)) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

// In this process (extract once) the idle moment Windows reports would be
// the progress window's own: the application's first visible window tells
// instead. A program that it starts (the ready runner) is asked as a started
// program is.
bool program_here_ready(HWND own)
{
    window_search search = {GetCurrentProcessId(), own, false};
    calls.enum_windows(find_program_window, reinterpret_cast<LPARAM>(&search));
    if (search.found)
        return true;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool ready = false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !ready; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != search.process)
            continue;
        HANDLE started = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
        if (started != nullptr) {
            ready = started_program_ready(started);
            CloseHandle(started);
        }
    }
    CloseHandle(snapshot);
    return ready;
}

// True once the window is to close: the program is ready or has ended, or
// it has run for ten seconds.
bool program_ready(HWND window)
{
    if (WaitForSingleObject(progress.reached, 0) != WAIT_OBJECT_0)
        return false;
    if (progress.abandoned || GetTickCount64() - progress.reached_at >= ready_at_the_latest_ms)
        return true;
    if (progress.program == nullptr)
        return program_here_ready(window);
    return WaitForSingleObject(progress.program, 0) == WAIT_OBJECT_0 || started_program_ready(progress.program);
}

// Messages until the window is to close; false when it went by Cancel.
bool pump_until_ready(HWND window)
{
    for (;;) {
        HANDLE waits[1] = {progress.program};
        DWORD count = progress.program != nullptr && WaitForSingleObject(progress.reached, 0) == WAIT_OBJECT_0 ? 1 : 0;
        calls.wait_for_messages(count, waits, FALSE, tick_ms, QS_ALLINPUT);
        MSG message;
        while (calls.peek_message(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == progress_close_message)
                return true;
            if (!calls.is_dialog_message(window, &message)) {
                calls.translate_message(&message);
                calls.dispatch_message(&message);
            }
            if (progress.shown == nullptr)
                return false;
        }
        if (program_ready(window))
            return true;
        update_bar();
    }
}

// The window's DLLs (some 40 ms under Wine 8.0, most of it user32's first
// load), once the session's hidden window is made: Wine (8.0) was seen to hang
// for good when one thread loaded comctl32 while another made that window,
// the main thread then stuck as it started its first unpacking thread. A
// window station nobody sees gets no window. Loaded once, by whichever
// thread needs them first.
bool window_dlls_loaded;

bool load_window_dlls()
{
    if (!window_dlls_loaded) {
        wait_for_session_window();
        HMODULE user32 = load_user32();
        window_dlls_loaded = user32 != nullptr && window_station_visible(user32) && load_window_calls(user32);
    }
    return window_dlls_loaded;
}

DWORD WINAPI run_progress_window(void*)
{
    if (reached_within(time_until(show_after_ms - load_lead_ms)) || !load_window_dlls()
        || reached_within(time_until(show_after_ms)))
        return 0;
    // No desktop, or no room on it: the start goes on without.
    HWND window = make_window();
    if (window == nullptr)
        return 0;
    progress.shown = window;
    if (progress.abandoned || pump_until_ready(window)) {
        progress.shown = nullptr;
        calls.destroy_window(window);
    }
    return 0;
}

}  // namespace

// A start whose window is not yet due loads its DLLs on the window's thread,
// shortly before the window is due, while it unpacks. One that is already
// due (the system held it before its code ran) loads them before it unpacks:
// the window, not the unpacking, is what its user waits for, and a short
// unpacking would otherwise win the race and the window never show.
void show_progress_when_slow()
{
    if (progress.thread != nullptr || !launched_as_window_program())
        return;
    if (time_until(show_after_ms) == 0 && !load_window_dlls())
        return;
    progress.reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (progress.reached == nullptr)
        return;
    progress.thread = CreateThread(nullptr, window_thread_stack_size, run_progress_window, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, &progress.thread_id);
}
