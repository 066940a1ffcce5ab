// Launch control: the launch state shared by every subsystem, the bounded text
// helpers, the reporting operations and the wrapped buffer-filling system calls.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// ---- Capacities, in UTF-16 units including the terminating NUL ----
inline constexpr size_t path_capacity = 4096;          // target directory, entry path, module path
inline constexpr size_t executable_path_capacity = 4097;
inline constexpr size_t name_capacity = 1024;           // entry name, program library path
inline constexpr size_t environment_value_capacity = 32768;
inline constexpr size_t command_line_capacity = 32768;

// ---- Launch state: zero at process start, each written by one subsystem ----
// parent and child are the two processes of a run; extract_once is a build that
// runs its application in one process, from a folder kept across starts (cache/).
enum class launch_role { parent, child, extract_once };

struct attached_data_view {
    const unsigned char* bytes;  // inside the mapped image; never copied or freed
    uint64_t size;
};

extern launch_role role;                              // main.cpp, once
extern int argument_count;                            // main.cpp: __argc on entry
extern wchar_t** argument_vector;                     // main.cpp: __wargv on entry
extern wchar_t target_directory[path_capacity];       // main.cpp, by expand_spec; in extract_once
                                                      // the private folder while unpacking
                                                      // (cache/private_folder.cpp)
extern attached_data_view attached_data;              // main.cpp
extern std::atomic<bool> unpacking_started;           // payload/target_directory.cpp, once the
                                                      // parent has made the directory itself
extern wchar_t entry_path[path_capacity];             // payload/extract.cpp
extern wchar_t program_library_path[name_capacity];   // payload/extract.cpp, first entry; in
                                                      // extract_once also cache/, from the
                                                      // manifest or after the rename
extern std::atomic<HANDLE> child_process;             // child/lifetime.cpp
extern wchar_t module_path[path_capacity];            // child/command_line.cpp
extern wchar_t launcher_directory[executable_path_capacity];  // paths/environment.cpp

int launcher_main(HINSTANCE instance, HINSTANCE previous, wchar_t* command_tail, int show);
launch_role decide_role();

// ---- Bounded text: every copy into a fixed buffer goes through these ----
// A buffer is a span whose size is its capacity, terminator included.
// Length of the text in the buffer; aborts when it has no terminator.
size_t text_length(std::span<const wchar_t> buffer);
// True when `extra` more characters and the terminator fit after the text.
bool text_fits(std::span<const wchar_t> buffer, size_t extra);
// Appends, or ends the process through abort() when it does not fit.
void text_append(std::span<wchar_t> buffer, std::wstring_view text);
void text_copy(std::span<wchar_t> buffer, std::wstring_view text);
// Cuts the text at its last backslash; returns false when there is none.
bool text_cut_at_last_backslash(std::span<wchar_t> buffer);

// ---- Reporting: every message of the launcher goes through these ----
// Each writes one line; those that end the run end it through end_with_failure.
[[noreturn]] void fatal_error(const char* message);
// "MESSAGE ([Error N] TEXT)", the system's text on the same line; the caller
// then calls end_with_failure.
void report_system_error(const char* message, DWORD error);
[[noreturn]] void report_spec_error(const wchar_t* spec);
[[noreturn]] void report_open_failed(const wchar_t* path);
// report_system_error with a path (in UTF-8) inside the message: "BEFORE PATH AFTER (...)".
void report_system_error_about(const char* before, const wchar_t* path, const char* after,
                               DWORD error);
// "Error, couldn't start 'PROGRAM': MEANING (status 0xC0000135)." for a program
// that Windows' loader ended; shown in a box where nobody reads standard
// error. The run goes on: the program's status is passed on as it is.
void report_loader_failure(const wchar_t* program, const char* meaning, DWORD status);
// Something the launcher did not make holds the name of an extract-once build's folder.
[[noreturn]] void report_in_the_way(const wchar_t* path);
// The files to unpack into `folder` need more than its volume has free.
[[noreturn]] void report_no_space(const wchar_t* folder, uint64_t needed, uint64_t free);
// The one end of a failed run: the folder this process made is removed, the
// line just reported is shown where nobody reads standard error, status 2.
[[noreturn]] void end_with_failure();
// Text on the standard streams is UTF-8; an unpaired surrogate shows as U+FFFD.
// Returns the length written before the terminator; aborts when it does not fit.
size_t utf8_from_wide(std::span<char> output, const wchar_t* text);

inline constexpr const char* message_no_handler = "Error, failed to register signal handler.";
inline constexpr const char* message_no_header = "Error, couldn't find attached data header.";
inline constexpr const char* message_no_memory = "Error, couldn't allocate memory.";
inline constexpr const char* message_bad_data = "Error, couldn't decode attached data.";
inline constexpr const char* message_write_failed = "Error, couldn't unpack file to target path.";
inline constexpr const char* message_launch_failed = "Error, couldn't launch child";
inline constexpr const char* message_load_failed = "Error, load DLL.";
inline constexpr const char* message_no_entry_point = "Error, DLL entry point not found.";

// ---- A window launcher's own window-system calls ----
// True for a launcher linked for the window subsystem (not the console one).
bool launched_as_window_program();
// user32, loaded at run time where it is used, so that the image imports no more DLLs.
HMODULE load_user32();
// True when a user sees this process's window station: a service or a task
// without a desktop has none that anybody sees.
bool window_station_visible(HMODULE user32);
// The line in a message box titled with the product name, when this is a
// window launcher whose standard error is not usable and whose window
// station a user sees.
void show_error_box_when_unseen(const char* line);
// The box's title: the product name, given by the launch sequence.
void set_error_box_title(const wchar_t* product);

// ---- The progress window of a slow start (progress_window.cpp) ----
// A window launcher's window for a start that has not reached its program
// 0.4 s after the process began: the product's icon and name, the bytes
// written, Cancel. It closes once the program is ready for input, has run
// for 10 s, or has ended. Made on a thread of its own; where it cannot be
// made, the start goes on without it.
void show_progress_when_slow();
// The program is reached: `started` is the process started in the child's
// place (a duplicate is kept), or null when the program runs in this process.
void progress_reached_program(HANDLE started);
// The start failed, or the run is over: the window goes (before a failure's
// message box), and its thread is waited for, a few seconds at most, so that
// the process never ends while that thread loads the window's DLLs.
void close_progress_window();
// What those two tell the window's thread (progress_state.cpp, apart from the
// window so that the failure path links no window code).
struct progress_signals {
    HANDLE thread;  // the window's, once started
    DWORD thread_id;
    HANDLE reached;                // set once the program is reached, or the start failed
    HANDLE program;                // the started process; null: the program runs in this process
    ULONGLONG reached_at;          // GetTickCount64() then
    std::atomic<bool> abandoned;   // the start failed: the window goes at once
    std::atomic<HWND> shown;       // the window while it is shown
};
extern progress_signals progress;
inline constexpr UINT progress_close_message = WM_APP + 1;

// ---- System calls that fill a text buffer, each wrapped once ----
enum class fill { fits, too_small, failed };
// Classifies a result that is the text's length when it fits, the size needed
// (or the capacity) when it does not, and 0 on failure.
fill classify_fill(DWORD result, size_t capacity);
fill module_file_name(std::span<wchar_t> buffer, HMODULE module = nullptr);  // the .exe's by default
fill process_image_name(HANDLE process, std::span<wchar_t> buffer);
fill environment_value(const wchar_t* name, std::span<wchar_t> buffer);
fill temp_directory(std::span<wchar_t> buffer);
fill final_path_of(HANDLE file, std::span<wchar_t> buffer);
DWORD short_path_size(const wchar_t* path);  // size needed, terminator included; 0 on failure
fill short_path_of(const wchar_t* path, std::span<wchar_t> buffer);
// The small UTF-8 file `path` as UTF-16 into `text`, NULs kept, `units` its
// length: ERROR_SUCCESS, the system's error, or ERROR_INVALID_DATA for bytes
// that are not UTF-8 or do not fit.
DWORD read_small_text_file(const wchar_t* path, std::span<wchar_t> text, int* units);
