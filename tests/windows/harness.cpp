// End-to-end harness: builds attached data with the full zstd library, puts
// it into a copy of launcher.exe with UpdateResourceW and runs that copy.
#include "harness.h"

#include "payload/entry_table_format.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <utility>
#include <cwctype>
#include <fstream>
#include <stdexcept>

namespace harness {

// Takes the characters as they are, with no terminating null and no change of line ends.
bytes text_bytes(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

// Low byte first, whatever the host: 0x0141 goes out as 41 01. put_u64 keeps the same order, and
// records_of reads names and sizes back on that assumption.
static void put_u16(bytes& out, uint16_t value)
{
    out.push_back(value & 0xff);
    out.push_back(value >> 8);
}

static void put_u64(bytes& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Each record is the name in 16-bit units, a zero unit, an 8-byte content length and the content.
// "a.txt" with 3 content bytes takes 10 + 2 + 8 + 3 = 23 bytes. The end marker is one more zero
// unit, which reads as a record with an empty name, so an entry with an empty name would end the
// stream early for a reader such as records_of.
bytes entry_stream(const std::vector<entry>& entries, bool end_marker)
{
    bytes out;
    for (const entry& e : entries) {
        for (wchar_t unit : e.name)
            put_u16(out, static_cast<uint16_t>(unit));
        put_u16(out, 0);
        put_u64(out, e.content.size());
        out.insert(out.end(), e.content.begin(), e.content.end());
    }
    if (end_marker)
        put_u16(out, 0);
    return out;
}

// Adds 13 bytes that a zstd decoder passes over without output: the magic, the length 5 in
// little-endian order, and five fill bytes.
static void append_skippable_frame(bytes& out, uint8_t fill)
{
    const uint8_t header[] = {0x53, 0x2A, 0x4D, 0x18, 5, 0, 0, 0};  // magic 0x184D2A53, 5 bytes
    out.insert(out.end(), std::begin(header), std::end(header));
    out.insert(out.end(), 5, fill);
}

static bytes compress_frame(const uint8_t* data, size_t size, const compression& options)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, options.content_size ? 1 : 0);
    // Zero leaves the window to what zstd derives from the level and the input size.
    if (options.window_log != 0)
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, options.window_log);
    // The bound is the largest size this input can compress to, so the output cannot run out of
    // room. The buffer is cut to the written length afterwards.
    bytes out(ZSTD_compressBound(size));
    size_t written = ZSTD_compress2(context, out.data(), out.size(), data, size);
    // The context is freed before the error check, so the throw below does not leak it.
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(written))
        throw std::runtime_error(ZSTD_getErrorName(written));
    out.resize(written);
    return out;
}

// Walks the stream as entry_stream lays it out and notes each record's name, content length and
// starting offset. A first record "a" with 3 content bytes fills 2 + 2 + 8 + 3 = 15 bytes, so the
// second one gets offset 15. The walk ends at an empty name, which is the end marker, or where the
// stream has no room for a size field. A record whose content is cut short is still listed, with
// the size its field claims.
std::vector<table_record> records_of(const bytes& stream)
{
    std::vector<table_record> records;
    for (size_t at = 0; at + 2 <= stream.size();) {
        table_record record = {L"", 0, at};
        // Stops at the first zero unit. Both bytes have to be zero, since an ASCII letter has a
        // zero high byte too.
        for (; at + 2 <= stream.size() && (stream[at] | stream[at + 1]); at += 2)
            record.name += static_cast<wchar_t>(stream[at] | stream[at + 1] << 8);
        at += 2;
        if (record.name.empty() || at + 8 > stream.size())
            break;
        // Starts at the highest byte, because the field is little-endian and each step shifts the
        // earlier bytes up.
        for (int i = 7; i >= 0; --i)
            record.size = record.size << 8 | stream[at + i];
        at += 8 + record.size;
        records.push_back(record);
    }
    return records;
}

// Writes the tag, the two counts, the window log and the stream length, then 16 bytes for each
// frame and a variable-length part for each record. The values come from the table unchecked, so
// an edited table that contradicts the stream is encoded just as given.
bytes encode_entry_table(const entry_table& table)
{
    bytes content(std::begin(entry_table_format::tag), std::end(entry_table_format::tag));
    auto put_u32 = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i)
            content.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put_u32(table.frames.size());
    put_u32(table.records.size());
    put_u32(table.window_log);
    put_u64(content, table.stream_length);
    for (const table_frame& frame : table.frames) {
        put_u64(content, frame.compressed_size);
        put_u64(content, frame.decoded_size);
    }
    for (const table_record& record : table.records) {
        put_u64(content, record.offset);
        // Borrows the name encoding from entry_stream. With empty content the result ends in an
        // 8-byte zero size, which is cut off and replaced by the record's real size. For "a.txt"
        // that makes 12 name bytes and 8 size bytes, after the 8-byte offset.
        bytes header = entry_stream({{record.name, {}}}, false);
        header.resize(header.size() - 8);
        put_u64(header, record.size);
        content.insert(content.end(), header.begin(), header.end());
    }
    // The content length is known only now, so the 8 bytes of magic and length are built
    // separately and the content is appended to them. This is the layout append_skippable_frame
    // uses as well.
    bytes out;
    for (uint32_t value : {entry_table_format::frame_magic, static_cast<uint32_t>(content.size())})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Cuts the stream at the given starts and compresses each piece as a frame of its own. Starts 100
// and 250 in a 400-byte stream give frames of 100, 150 and 150 bytes; no starts give one frame.
// The starts must be ascending and within the stream, because the piece lengths are unsigned
// differences.
bytes compress(const bytes& stream, const compression& options)
{
    std::vector<size_t> bounds = options.frame_starts;
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(stream.size());
    // The records are read back from the stream itself, so the table describes its actual bytes.
    // The frame list starts empty and is filled in the loop below.
    entry_table table = {options.table_window_log, stream.size(), {}, records_of(stream)};
    bytes out;
    if (options.skippable_frames)
        append_skippable_frame(out, 0xA1);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        if (i > 0 && options.skippable_frames)
            append_skippable_frame(out, 0xB2);
        bytes frame = compress_frame(stream.data() + bounds[i], bounds[i + 1] - bounds[i], options);
        out.insert(out.end(), frame.begin(), frame.end());
        // Counts only the compressed frame. The skippable frames around it are in the output but
        // not in the table.
        table.frames.push_back({frame.size(), bounds[i + 1] - bounds[i]});
    }
    if (options.skippable_frames)
        append_skippable_frame(out, 0xC3);
    if (!options.entry_table)
        return out;
    // Runs once the table is complete and before it is encoded, so an edit changes what the table
    // says while the frames stay as they are.
    if (options.edit_table)
        options.edit_table(table);
    // The table goes in front of the frames, though it can be encoded only after them, since it
    // holds their compressed sizes.
    bytes with_table = encode_entry_table(table);
    with_table.insert(with_table.end(), out.begin(), out.end());
    return with_table;
}

// With 5 compressed bytes and a trailer, the prefix, data and zero bytes make 3 + 5 + 3 = 11. The
// trailer therefore holds 11 and the whole is 19 bytes long.
bytes attached_data(const bytes& compressed, bool trailer)
{
    bytes out = {'W', 'Q', 'J'};
    out.insert(out.end(), compressed.begin(), compressed.end());
    if (trailer) {
        out.insert(out.end(), 3, 0);
        put_u64(out, out.size());  // the resource length minus 8: where this value starts
    }
    return out;
}

bytes package(const std::vector<entry>& entries)
{
    return attached_data(compress(entry_stream(entries)));
}

// A file that cannot be opened gives empty content, not an exception, so callers cannot tell it
// from an empty file.
bytes read_file(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::wstring& path, const bytes& content)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), content.size());
    // A failed open also leaves the stream in a failed state, so this one check covers both
    // opening and writing.
    if (!out)
        throw std::runtime_error("cannot write " + narrow(path));
}

// The first call measures and the second fills. Passing the length explicitly keeps a terminating
// null out of the result; empty text gives an empty string.
std::string narrow(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), text.size(), out.data(), size, nullptr, nullptr);
    return out;
}

// Gives each call a new, empty directory named after the running test, for example
// FramePool_ManyFrames.UnpackTheSameFiles_one_frame.1234.1. The process id separates test
// processes that run at once and the counter separates calls within one. It must be called from
// inside a test, because the current test's info is used without a null check.
std::wstring scratch_directory(const std::wstring& label)
{
    static int counter = 0;
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name;
    for (const char* c = test->test_suite_name(); *c; ++c)
        name += std::iswalnum(*c) ? static_cast<wchar_t>(*c) : L'_';
    name += L'.';
    for (const char* c = test->name(); *c; ++c)
        name += std::iswalnum(*c) ? static_cast<wchar_t>(*c) : L'_';
    name += L'.' + std::to_wstring(GetCurrentProcessId()) + L'.' + std::to_wstring(++counter);
    if (!label.empty())
        name += L'.' + label;
    std::wstring root = from_unix_path(ZORVEX_TEST_SCRATCH);
    // The result is ignored because the root usually exists already. If it really cannot be made,
    // creating the directory below fails and throws.
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring path = root + L"\\" + name;
    // Process ids are reused, so an earlier run may have left a directory of the same name.
    remove_tree(path);
    if (!CreateDirectoryW(path.c_str(), nullptr))
        throw std::runtime_error("cannot create " + narrow(path));
    return path;
}

// Without data the copy stays exactly as the launcher is. Empty data is a different case: the
// resource update still runs, with a null pointer and length 0.
static std::wstring copy_with_data(const std::wstring& launcher, const std::wstring& directory,
                                   const std::optional<bytes>& data, const std::wstring& file_name)
{
    std::wstring exe = directory + L"\\" + file_name;
    if (!CopyFileW(launcher.c_str(), exe.c_str(), FALSE))
        throw std::runtime_error("cannot copy " + narrow(launcher));
    if (data) {
        HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
        bytes copy = *data;  // UpdateResourceW wants a non-const pointer
        // Each call runs only if the one before it succeeded. The final FALSE makes
        // EndUpdateResourceW write the changes; TRUE would discard them.
        bool ok = update != nullptr
                  && UpdateResourceW(update, MAKEINTRESOURCEW(10) /* RT_RCDATA */, MAKEINTRESOURCEW(27), 0,
                                     copy.empty() ? nullptr : copy.data(), copy.size())
                  && EndUpdateResourceW(update, FALSE);
        if (!ok)
            throw std::runtime_error("cannot put resource 27 into " + narrow(exe));
    }
    return exe;
}

std::wstring packaged_launcher(const std::wstring& directory, const std::optional<bytes>& data,
                               const std::wstring& file_name, const std::wstring& launcher)
{
    return copy_with_data(launcher.empty() ? from_unix_path(ZORVEX_LAUNCHER_EXE) : launcher, directory, data,
                          file_name);
}

std::wstring packaged_console_launcher(const std::wstring& directory, const bytes& data,
                                       const std::wstring& file_name)
{
    return copy_with_data(from_unix_path(ZORVEX_CONSOLE_LAUNCHER_EXE), directory, data, file_name);
}

bytes program_library()
{
    return read_file(from_unix_path(ZORVEX_TEST_PROGRAM_DLL));
}

bytes library_without_run_code()
{
    return read_file(from_unix_path(ZORVEX_TEST_NO_ENTRY_DLL));
}

// Quotes one argument so that the usual Windows command line parsing gives it back unchanged. An
// empty argument needs quotes as well, or it would vanish from the line.
std::wstring quote_argument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote. There each is doubled and one more escapes
        // the quote, so one backslash and a quote become three backslashes and a quote. Before
        // other characters they are put out as they were.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled to keep them from escaping
    // it.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// Windows treats variable names that differ only in case as the same variable.
static bool names_equal(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// The test's own environment with the run's changes, as a block for CreateProcessW.
static std::wstring environment_block(const run_options& options, const std::wstring& temp)
{
    std::vector<std::pair<std::wstring, std::wstring>> variables;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* s = strings; *s; s += wcslen(s) + 1) {
        std::wstring line = s;
        // The search skips the first character because Windows keeps entries such as "=C:=C:\dir",
        // whose name itself begins with an equals sign.
        size_t equals = line.find(L'=', 1);
        if (equals == std::wstring::npos)
            continue;
        std::wstring name = line.substr(0, equals);
        // Variables with this prefix in the test's own environment do not reach the child; a run
        // that needs one sets it through its options.
        if (_wcsnicmp(name.c_str(), L"ZORVEX_", 7) == 0)
            continue;
        variables.emplace_back(name, line.substr(equals + 1));
    }
    FreeEnvironmentStringsW(strings);
    // Removes the old value before adding the new one, so a name occurs once. Without a value the
    // variable is just removed.
    auto set = [&](const std::wstring& name, const std::optional<std::wstring>& value) {
        std::erase_if(variables, [&](const auto& v) { return names_equal(v.first, name); });
        if (value)
            variables.emplace_back(name, *value);
    };
    set(L"TEMP", temp);
    set(L"TMP", temp);
    // Applied after TEMP and TMP, so a run can override or unset those too.
    for (const auto& [name, value] : options.environment)
        set(name, value);
    std::wstring block;
    for (const auto& [name, value] : variables)
        block += name + L"=" + value + L'\0';
    // Each string has its own null, and this extra one ends the block.
    return block + L'\0';
}

// The handle is marked inheritable so that the child can use it as a standard handle. That takes
// effect only if CreateProcessW is also told to inherit handles.
static HANDLE inheritable_file(const std::wstring& path)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Set by hold_next_start (process_pause.h), taken by the next start.
static DWORD next_start_held_ms;

// Affects one start only; zero means no hold.
void hold_next_start(DWORD ms)
{
    next_start_held_ms = ms;
}

// Starts the program in a scratch directory of its own and returns without waiting. The caller
// then owns the process handle until finish closes it.
started_run start(const std::wstring& exe, const run_options& options)
{
    started_run run;
    run.directory = scratch_directory(L"run");
    run.temp = options.temp.empty() ? run.directory + L"\\temp" : options.temp;
    CreateDirectoryW(run.temp.c_str(), nullptr);
    run.timeout_ms = options.timeout_ms;

    std::wstring command_line = options.command_line;
    // A command line given in the options is used verbatim, and then the arguments are not looked
    // at.
    if (command_line.empty()) {
        command_line = quote_argument(exe);
        for (const auto& argument : options.arguments)
            command_line += L" " + quote_argument(argument);
    }
    std::wstring environment = environment_block(options, run.temp);
    // Both files are created even when the child gets no standard handles, in which case finish
    // reads them as empty.
    HANDLE out = inheritable_file(run.directory + L"\\stdout.txt");
    HANDLE err = inheritable_file(run.directory + L"\\stderr.txt");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // Without standard handles, as Explorer starts a window program: Wine
    // (8.0) hands a process started without STARTF_USESTDHANDLES its
    // parent's, so null handles are given explicitly.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = options.standard_handles ? out : nullptr;
    startup.hStdError = options.standard_handles ? err : nullptr;
    std::wstring desktop = options.desktop;
    if (!desktop.empty())
        startup.lpDesktop = desktop.data();
    if (options.show_window) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = *options.show_window;
    }
    PROCESS_INFORMATION process = {};
    // Taken and reset before the start, so a start that fails does not pass the hold on to a later
    // one.
    DWORD held_ms = std::exchange(next_start_held_ms, 0);
    // The command line is passed as a writable buffer because CreateProcessW may modify it.
    BOOL started = CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, options.standard_handles,
                                  CREATE_UNICODE_ENVIRONMENT | (held_ms != 0 ? CREATE_SUSPENDED : 0),
                                  environment.data(),
                                  options.current_directory.empty() ? nullptr : options.current_directory.c_str(),
                                  &startup, &process);
    // Saved at once, since the CloseHandle calls could overwrite it. The handles are closed before
    // the check so that a failed start does not leak them; a running child has its own copies.
    DWORD error = GetLastError();
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        throw std::runtime_error("cannot start " + narrow(exe) + ": CreateProcessW failed with error "
                                 + std::to_string(error));
    // The process was created suspended, so none of its code runs until the hold is over.
    if (held_ms != 0) {
        Sleep(held_ms);
        ResumeThread(process.hThread);
    }
    CloseHandle(process.hThread);
    run.process = process.hProcess;
    return run;
}

static std::string read_text(const std::wstring& path)
{
    bytes content = read_file(path);
    return std::string(content.begin(), content.end());
}

// Waits for the process, then collects its exit code, output and whatever remains in its temp
// directory. Call it once for each start, since it closes the handle.
run_result finish(started_run& run)
{
    run_result result;
    if (WaitForSingleObject(run.process, run.timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(run.process, 0xDEAD);
        // Termination is asynchronous, so the files and the exit code are read only after the
        // process has really ended. The timeout is recorded as a test failure, yet the partial
        // result is still returned.
        WaitForSingleObject(run.process, INFINITE);
        ADD_FAILURE() << "the run did not end within " << run.timeout_ms << " ms";
    }
    GetExitCodeProcess(run.process, &result.exit_code);
    CloseHandle(run.process);
    run.process = nullptr;
    result.out = read_text(run.directory + L"\\stdout.txt");
    result.err = read_text(run.directory + L"\\stderr.txt");
    result.temp = run.temp;
    result.left_behind = list_tree(run.temp);
    return result;
}

run_result run(const std::wstring& exe, const run_options& options)
{
    started_run started = start(exe, options);
    return finish(started);
}

// The relative path is empty or ends in a backslash, so it can be joined directly with the star
// and with names. A directory is listed with a trailing backslash, as in "data\", which tells it
// from a file and shows empty directories too. One that cannot be searched adds nothing.
static void list_into(const std::wstring& root, const std::wstring& relative,
                      std::vector<std::wstring>& out)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + L"\\" + relative + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        // Following these two entries would make the recursion endless.
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(relative + name + L"\\");
            list_into(root, relative + name + L"\\", out);
        } else {
            out.push_back(relative + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::vector<std::wstring> list_tree(const std::wstring& directory)
{
    std::vector<std::wstring> out;
    list_into(directory, L"", out);
    // The search order depends on the file system; sorting makes lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the first matching directory the search meets, or an empty string if there is none.
std::wstring target_directory_in(const std::wstring& temp)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((temp + L"\\onefile_*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return L"";
    std::wstring directory;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            directory = temp + L"\\" + found.cFileName;  // not its lock beside it
    } while (directory.empty() && FindNextFileW(search, &found));
    FindClose(search);
    return directory;
}

bool have_display()
{
    return environment_variable(L"DISPLAY").value_or(L"") != L"";
}

struct window_search {
    DWORD process;
    const wchar_t* class_name;
    HWND found;
};

// Returning FALSE ends the enumeration at the first match. The buffer holds 63 characters and a
// null, so a longer class name is cut and cannot match in full.
static BOOL CALLBACK match_window(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<window_search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t class_name[64] = L"";
    GetClassNameW(window, class_name, 64);
    if (process == search->process && wcscmp(class_name, search->class_name) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND find_window(DWORD process_id, const wchar_t* class_name)
{
    window_search search = {process_id, class_name, nullptr};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Looks for the window up to 12000 times. The 10 ms wait on the process is both the pause between
// looks, about two minutes in total, and the check that gives up early once the process has ended.
HWND wait_for_window(HANDLE process, const wchar_t* class_name)
{
    HWND found = nullptr;
    for (int i = 0; i < 12000 && found == nullptr; ++i) {
        found = find_window(GetProcessId(process), class_name);
        if (found == nullptr && WaitForSingleObject(process, 10) == WAIT_OBJECT_0)
            break;
    }
    return found;
}

// "a\r\n\r\nb\r\n" gives "a", "" and "b": empty lines are kept, but the final line end adds none.
// A lone \n stays inside its line.
std::vector<std::string> lines_of(const std::string& out)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find("\r\n", start);
        if (end == std::string::npos)
            end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Returns the rest of the first line with this prefix. A line that is just the prefix gives an
// empty string, which differs from no such line.
std::optional<std::string> after(const std::string& out, const std::string& prefix)
{
    for (const std::string& line : lines_of(out))
        if (line.starts_with(prefix))
            return line.substr(prefix.size());
    return std::nullopt;
}

// Each \n gains a \r, even one that already has it, as text mode output of the C runtime does.
std::string as_text_mode(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string system_message(DWORD error)
{
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in text, hence the cast
    // and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 in place, as no
    // arguments are passed for them.
    if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS
                           | FORMAT_MESSAGE_FROM_SYSTEM,
                       nullptr, error, 1033, reinterpret_cast<char*>(&text), 0, nullptr)
        == 0)
        return "";
    std::string message = text;
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

}  // namespace harness

