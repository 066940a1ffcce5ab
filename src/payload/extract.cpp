// Unpacking the entry stream into files under the target directory; the
// child instance reads only the first name, the program library's.
#include "cleanup/cleanup.h"
#include "paths/paths.h"
#include "payload/entry_name_rules.h"
#include "payload/payload.h"

#include <algorithm>

static wchar_t entry_name[name_capacity];
static unsigned char content_chunk[content_chunk_size];

// Reads one name, a code unit at a time, up to its terminator. A name that
// does not fit the buffer cannot come from a conforming packer.
static std::wstring_view read_entry_name()
{
    for (size_t length = 0;; ++length) {
        unsigned char unit[2];
        attached_data_read(unit, sizeof unit);
        wchar_t code = static_cast<wchar_t>(unit[0] | unit[1] << 8);
        if (code == L'\0') {
            entry_name[length] = L'\0';
            return {entry_name, length};
        }
        if (length + 1 == name_capacity)
            fatal_error(message_bad_data);
        entry_name[length] = code;
    }
}

bool entry_name_is_safe(std::wstring_view name)
{
    return entry_name_rules::is_safe(name);
}

static uint64_t read_entry_size()
{
    unsigned char bytes[8];
    attached_data_read(bytes, sizeof bytes);
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = size << 8 | bytes[i];
    return size;
}

void set_entry_path(std::wstring_view name)
{
    // Made at the first entry, so that data without entries makes nothing;
    // the name may change there, so it comes before the entry path.
    if (role == launch_role::parent && !unpacking_started)
        create_target_directory();
    text_copy(entry_path, target_directory);
    text_append(entry_path, L"\\");
    text_append(entry_path, name);
    if (program_library_path[0] == L'\0')
        text_copy(program_library_path, entry_path);
}

// Shared for deletion (and the reading that the deletion's open asks for), so
// that a clean-up is never kept from the file being written.
constexpr DWORD entry_file_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A new file is made with CREATE_NEW: Wine 8.0 truncates every file that
// CREATE_ALWAYS opens, new ones too, and ext4 writes a file truncated to
// nothing out to disk when it is closed (some 0.3 ms a closed MB here).
HANDLE create_new_entry_file(bool& existed)
{
    create_parent_directories(entry_path);
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, entry_path);
    HANDLE file = CreateFileW(long_form, GENERIC_WRITE, entry_file_sharing, nullptr, CREATE_NEW, 0, nullptr);
    existed = file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
    return file;
}

HANDLE replace_entry_file()
{
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, entry_path);
    return CreateFileW(long_form, GENERIC_WRITE, entry_file_sharing, nullptr, CREATE_ALWAYS, 0, nullptr);
}

HANDLE create_entry_file()
{
    bool existed;
    HANDLE file = create_new_entry_file(existed);
    return existed ? replace_entry_file() : file;
}

// Each chunk first asks whether an event wants the unpacking stopped.
static void write_entry_content(uint64_t size)
{
    HANDLE file = create_entry_file();
    if (file == INVALID_HANDLE_VALUE)
        report_open_failed(entry_path);
    writing_into(file);
    while (size > 0) {
        if (unpacking_interrupted())
            stop_unpacking();
        DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(size, content_chunk_size));
        attached_data_read(content_chunk, chunk);
        DWORD written = 0;
        if (!WriteFile(file, content_chunk, chunk, &written, nullptr)) {
            report_system_error(message_write_failed, GetLastError());
            end_with_failure();
        }
        count_bytes_written(chunk);
        size -= chunk;
    }
    done_writing(file);
}

static void skip_entry_content(uint64_t size)
{
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(size, content_chunk_size));
        attached_data_read(content_chunk, chunk);
        size -= chunk;
    }
}

void extract_entries(entry_written_function on_written, entry_wanted_function wanted)
{
    if (entry_table_loaded())
        return unpack_by_entry_table(on_written, wanted);
    for (;;) {
        if (unpacking_interrupted())
            stop_unpacking();
        std::wstring_view name = read_entry_name();
        if (name.empty()) {
            // Data without a program library would make this child start
            // another child on the same data, and so on without end.
            if (role == launch_role::child)
                fatal_error(message_bad_data);
            attached_data_finish_frame();
            attached_data_close();
            return;
        }
        if (!entry_name_is_safe(name))
            fatal_error(message_bad_data);
        bool first = program_library_path[0] == L'\0';
        set_entry_path(name);
        if (first && role == launch_role::child)
            return;
        uint64_t size = read_entry_size();
        if (wanted != nullptr && !wanted(entry_path, size))
            skip_entry_content(size);
        else
            write_entry_content(size);
        if (on_written != nullptr)
            on_written(name, size);
    }
}
