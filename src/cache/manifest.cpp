// The manifest of a build's folder: written while unpacking, and checked at
// every start against the files (one attribute query per file, no reading).
#include "cache/cache.h"
#include "cleanup/cleanup.h"
#include "paths/paths.h"

#include <cstdlib>
#include <cstring>

// Records: the name's length in UTF-16 units (2 bytes), the units, the size
// (8 bytes), all little-endian; a length of 0 ends the list.
static constexpr unsigned char manifest_magic[4] = {'Z', 'V', 'M', '1'};

static HANDLE manifest_file = INVALID_HANDLE_VALUE;
static unsigned char manifest_buffer[manifest_buffer_size];
static size_t manifest_used;

[[noreturn]] static void report_manifest_failure()
{
    report_system_error(message_write_failed, GetLastError());
    end_with_failure();
}

static void manifest_flush()
{
    DWORD written = 0;
    if (!WriteFile(manifest_file, manifest_buffer, static_cast<DWORD>(manifest_used), &written,
                   nullptr))
        report_manifest_failure();
    manifest_used = 0;
}

static void manifest_put(const void* bytes, size_t count)
{
    if (manifest_used + count > sizeof manifest_buffer)
        manifest_flush();
    memcpy(manifest_buffer + manifest_used, bytes, count);
    manifest_used += count;
}

static void manifest_put_number(uint64_t value, int bytes)
{
    unsigned char encoded[8];
    for (int i = 0; i < bytes; ++i)
        encoded[i] = static_cast<unsigned char>(value >> 8 * i);
    manifest_put(encoded, bytes);
}

static void manifest_path(std::span<wchar_t> long_form, const wchar_t* folder)
{
    wchar_t path[path_capacity];
    text_copy(path, folder);
    text_append(path, L"\\");
    text_append(path, manifest_name);
    long_path_form(long_form, path);
}

void manifest_begin(const wchar_t* folder, bool replace)
{
    wchar_t long_form[long_path_capacity];
    manifest_path(long_form, folder);
    // Shared for deletion, as every unpacked file: a failed run removes it with its folder.
    manifest_file = CreateFileW(long_form, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                replace ? CREATE_ALWAYS : CREATE_NEW, 0, nullptr);
    if (manifest_file == INVALID_HANDLE_VALUE)
        report_manifest_failure();
    writing_into(manifest_file);
    manifest_used = 0;
    manifest_put(manifest_magic, sizeof manifest_magic);
}

// A name fills at most name_capacity units, so its length fits 2 bytes.
void manifest_add(std::wstring_view name, uint64_t size)
{
    manifest_put_number(name.size(), 2);
    for (wchar_t unit : name)
        manifest_put_number(static_cast<uint16_t>(unit), 2);
    manifest_put_number(size, 8);
}

void manifest_finish()
{
    manifest_put_number(0, 2);
    manifest_flush();
    done_writing(manifest_file);
    manifest_file = INVALID_HANDLE_VALUE;
}

static uint64_t read_number(const unsigned char* at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// A file of the package is damaged when it is missing or cut: shorter than
// it was unpacked. One at its size or longer is left as it is, since the
// application may have written it (a settings file, a log).
bool entry_missing_or_cut(const wchar_t* path, uint64_t size)
{
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, path);
    WIN32_FILE_ATTRIBUTE_DATA found;
    if (!GetFileAttributesExW(long_form, GetFileExInfoStandard, &found))
        return true;
    uint64_t actual = static_cast<uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || actual < size;
}

enum class listed_files { all_present, some_damaged, unreadable };

// Every record inside the bytes and the end marker last; each file checked.
// The first file becomes the program library.
static listed_files check_files(const unsigned char* bytes, size_t length,
                                std::span<wchar_t> library)
{
    if (length < sizeof manifest_magic || memcmp(bytes, manifest_magic, sizeof manifest_magic) != 0)
        return listed_files::unreadable;
    wchar_t path[path_capacity];
    size_t folder_length = text_length(target_directory);
    bool damaged = false;
    for (size_t at = sizeof manifest_magic;;) {
        if (length - at < 2)
            return listed_files::unreadable;
        size_t units = read_number(bytes + at, 2);
        at += 2;
        if (units == 0) {
            if (at != length || library[0] == L'\0')
                return listed_files::unreadable;
            return damaged ? listed_files::some_damaged : listed_files::all_present;
        }
        if ((length - at) / 2 < units || length - at - 2 * units < 8)
            return listed_files::unreadable;
        if (!text_fits(path, folder_length + 1 + units))
            return listed_files::unreadable;
        text_copy(path, target_directory);
        text_append(path, L"\\");
        for (size_t i = 0; i < units; ++i, at += 2) {
            wchar_t unit = static_cast<wchar_t>(read_number(bytes + at, 2));
            text_append(path, {&unit, 1});
        }
        uint64_t size = read_number(bytes + at, 8);
        at += 8;
        if (!damaged && entry_missing_or_cut(path, size))
            damaged = true;
        if (library[0] == L'\0') {
            if (!text_fits(library, text_length(path)))
                return listed_files::unreadable;
            text_copy(library, path);
        }
    }
}

// The manifest of the folder in use, open until the process ends without
// delete sharing: the removal of older builds leaves a folder held so.
static HANDLE open_manifest_held()
{
    wchar_t long_form[long_path_capacity];
    manifest_path(long_form, target_directory);
    HANDLE file = CreateFileW(long_form, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

void hold_build_folder()
{
    open_manifest_held();
}

build_folder inspect_build_folder()
{
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, target_directory);
    DWORD attributes = GetFileAttributesW(long_form);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return build_folder::missing;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return build_folder::in_the_way;
    HANDLE file = open_manifest_held();
    if (file == nullptr)
        return build_folder::unlisted;
    LARGE_INTEGER size;
    listed_files files = listed_files::unreadable;
    bool mappable = GetFileSizeEx(file, &size) && size.QuadPart > 0
                    && static_cast<uint64_t>(size.QuadPart) <= SIZE_MAX;
    if (mappable) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        const void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        wchar_t library[name_capacity] = {};
        if (view != nullptr) {
            files = check_files(static_cast<const unsigned char*>(view),
                                static_cast<size_t>(size.QuadPart), library);
            UnmapViewOfFile(view);
        }
        if (mapping != nullptr)
            CloseHandle(mapping);
        if (files == listed_files::all_present)
            text_copy(program_library_path, library);
    }
    if (files == listed_files::all_present)
        return build_folder::complete;  // the manifest stays open: the folder is in use
    CloseHandle(file);
    return files == listed_files::some_damaged ? build_folder::damaged : build_folder::unlisted;
}
