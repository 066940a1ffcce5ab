// End-to-end harness: attached data built in the test, packaged copies of the
// launcher, and runs that see what a Windows caller sees.
#pragma once

#include "test_files.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using bytes = std::vector<uint8_t>;

struct entry {
    std::wstring name;
    bytes content;
};

bytes text_bytes(const std::string& text);
// Records back to back, then the end marker unless left out.
bytes entry_stream(const std::vector<entry>& entries, bool end_marker = true);

// The entry table that zorvex-pack writes before framed data: every data
// frame's compressed and decoded size, every record's name, size and offset.
struct table_frame {
    uint64_t compressed_size;
    uint64_t decoded_size;
};
struct table_record {
    std::wstring name;
    uint64_t size;
    uint64_t offset;  // of the record in the entry stream
};
struct entry_table {
    uint32_t window_log = 0;
    uint64_t stream_length = 0;
    std::vector<table_frame> frames;
    std::vector<table_record> records;
};
// The records of a well-formed entry stream, up to its end marker.
std::vector<table_record> records_of(const bytes& stream);
// The table's skippable frame.
bytes encode_entry_table(const entry_table& table);

struct compression {
    int level = 3;
    bool checksum = false;
    int window_log = 0;               // 0: the library's choice
    bool content_size = true;         // in each frame's header
    std::vector<size_t> frame_starts;  // offsets of the stream where a new frame begins
    bool skippable_frames = false;     // one before, between and after the data frames
    // The entry table first, listing the stream's records and the frames;
    // `edit_table` may change it before it is written.
    bool entry_table = false;
    uint32_t table_window_log = 21;
    std::function<void(harness::entry_table&)> edit_table;
};
bytes compress(const bytes& stream, const compression& options = {});
// The signature, the compressed stream and, on request, the 11-byte trailer.
bytes attached_data(const bytes& compressed, bool trailer = false);
// entry_stream + compress + attached_data in one step.
bytes package(const std::vector<entry>& entries);

bytes read_file(const std::wstring& path);
void write_file(const std::wstring& path, const bytes& content);
std::string narrow(const std::wstring& text);   // UTF-8

// A fresh, empty directory for the running test.
std::wstring scratch_directory(const std::wstring& label = L"");
// launcher.exe (or `launcher`) copied into `directory`, with `data` as resource 27
// (none for nullopt).
std::wstring packaged_launcher(const std::wstring& directory, const std::optional<bytes>& data,
                               const std::wstring& file_name = L"app.exe",
                               const std::wstring& launcher = {});
// The same from the launcher linked for the console subsystem.
std::wstring packaged_console_launcher(const std::wstring& directory, const bytes& data,
                                       const std::wstring& file_name = L"app.exe");
// The test program library and the one without run_code.
bytes program_library();
bytes library_without_run_code();

struct run_options {
    std::vector<std::wstring> arguments;  // after the program name, quoted for the caller
    std::wstring command_line;            // used as it stands when not empty
    // Variables to set, or to remove (nullopt). ZORVEX_* variables of the test's own
    // environment are always removed first.
    std::map<std::wstring, std::optional<std::wstring>> environment;
    std::wstring temp;  // TEMP and TMP of the run; a fresh directory when empty
    std::wstring current_directory;  // the test's own when empty
    std::optional<WORD> show_window;  // as a shortcut's "Run: Minimized" gives it
    // False: no standard handles at all, as Explorer starts a window program.
    bool standard_handles = true;
    std::wstring desktop;  // "STATION\\DESKTOP" to start it in, when not empty
    DWORD timeout_ms = 120000;
};

struct run_result {
    DWORD exit_code = 0;
    std::string out;
    std::string err;
    std::wstring temp;
    std::vector<std::wstring> left_behind;  // relative paths under temp, sorted
};

struct started_run {
    HANDLE process = nullptr;
    std::wstring directory;  // where its output files lie
    std::wstring temp;
    DWORD timeout_ms = 0;
};

started_run start(const std::wstring& exe, const run_options& options = {});
run_result finish(started_run& run);
run_result run(const std::wstring& exe, const run_options& options = {});

// Relative paths of everything under `directory`, sorted; directories end in "\".
std::vector<std::wstring> list_tree(const std::wstring& directory);
// The single onefile_* directory under `temp`, or empty when there is none.
std::wstring target_directory_in(const std::wstring& temp);
std::wstring quote_argument(const std::wstring& argument);

// ---- Windows under the virtual display (scripts/test starts Xvfb) ----
bool have_display();
// The top-level window of process `process_id` with the class, or null.
HWND find_window(DWORD process_id, const wchar_t* class_name);
// The same once it is there (two minutes at most, a safety net); null when
// the process ended first.
HWND wait_for_window(HANDLE process, const wchar_t* class_name);

// A run's output: the lines of a text-mode stream without their CR LF; the
// rest of the first line that begins with `prefix`; `text` as msvcrt's text
// mode writes it (every line feed as CR LF, also those inside a system
// message that already ends in CR LF).
std::vector<std::string> lines_of(const std::string& out);
std::optional<std::string> after(const std::string& out, const std::string& prefix);
std::string as_text_mode(const std::string& text);
// The system's text for an error number in English, as the launcher reports
// it: without the line break the system ends it with.
std::string system_message(DWORD error);

}  // namespace harness
