// A directory's entries opened through the directory's handle, without
// following links, and told apart by what the handle itself says. The native
// calls are looked up in ntdll at run time, so the image imports no more DLLs.
#include "cleanup/cleanup.h"
#include "paths/paths.h"

#include <winternl.h>

#include <cstring>
#include <cwchar>

namespace {

constexpr ULONG open_reparse_point = 0x00200000;  // FILE_OPEN_REPARSE_POINT
constexpr ULONG synchronous_io = 0x00000020;      // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG for_backup_intent = 0x00004000;   // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG non_directory_file = 0x00000040;  // FILE_NON_DIRECTORY_FILE
constexpr ULONG delete_when_closed = 0x00001000;  // FILE_DELETE_ON_CLOSE
constexpr int directory_information = 1;          // FileDirectoryInformation
constexpr int object_name_information = 1;        // ObjectNameInformation

using open_file_function = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*,
                                            IO_STATUS_BLOCK*, ULONG, ULONG);
using query_directory_function = NTSTATUS(NTAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*,
                                                  void*, ULONG, int, BOOLEAN, UNICODE_STRING*,
                                                  BOOLEAN);
using query_object_function = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

struct native_calls {
    open_file_function open_file;
    query_directory_function query_directory;
    query_object_function query_object;
};

const native_calls& native()
{
    static native_calls calls = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        auto find = [&](const char* name) {
            return reinterpret_cast<void*>(GetProcAddress(ntdll, name));
        };
        return native_calls{reinterpret_cast<open_file_function>(find("NtOpenFile")),
                            reinterpret_cast<query_directory_function>(find("NtQueryDirectoryFile")),
                            reinterpret_cast<query_object_function>(find("NtQueryObject"))};
    }();
    return calls;
}

bool native_available()
{
    const native_calls& calls = native();
    return calls.open_file != nullptr && calls.query_directory != nullptr
           && calls.query_object != nullptr;
}

// The buffer that the system's full name of a handle is written into.
struct full_name_buffer {
    alignas(UNICODE_STRING) unsigned char bytes[sizeof(UNICODE_STRING)
                                                + native_name_capacity * sizeof(wchar_t)];
};

// The system's full name of `handle`, inside `buffer`; empty on failure.
std::wstring_view full_name_of(HANDLE handle, full_name_buffer& buffer)
{
    ULONG size = 0;
    if (native().query_object(handle, object_name_information, buffer.bytes, sizeof buffer.bytes,
                              &size)
        < 0)
        return {};
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.bytes);
    return {text->Buffer, text->Length / sizeof(wchar_t)};
}

bool same_name(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size()
           && (a.empty()
               || CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                       static_cast<int>(b.size()), TRUE)
                      == CSTR_EQUAL);
}

// Wine (8.0) gives a file it was asked to name "name." or "name " (through a
// "\\?\\" path) the full name without those trailing characters.
std::wstring_view without_trailing_dots_and_spaces(std::wstring_view name)
{
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.remove_suffix(1);
    return name;
}

// The handle's full name is the directory's, a backslash and the entry's own.
bool leads_to_entry_itself(HANDLE handle, std::wstring_view directory_name, std::wstring_view name)
{
    full_name_buffer buffer;
    std::wstring_view full = full_name_of(handle, buffer);
    size_t cut = directory_name.size();
    return full.size() > cut && same_name(full.substr(0, cut), directory_name) && full[cut] == L'\\'
           && same_name(without_trailing_dots_and_spaces(full.substr(cut + 1)),
                        without_trailing_dots_and_spaces(name));
}

// Opens `name` in `directory` with the native call: no link on the way is
// followed, as the name has no parts. False on failure, `handle` untouched.
bool open_in_directory(HANDLE directory, std::wstring_view name, ACCESS_MASK access, DWORD share,
                       ULONG options, HANDLE& handle)
{
    if (name.empty() || name.size() >= entry_name_capacity)
        return false;
    UNICODE_STRING object_name;
    object_name.Buffer = const_cast<wchar_t*>(name.data());
    object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, directory, nullptr);
    IO_STATUS_BLOCK status;
    return native().open_file(&handle, access, &attributes, &status, share, options) >= 0;
}

}  // namespace

bool links_open_as_themselves()
{
    // Wine is known by ntdll's wine_get_version or, where a Wine hides its
    // own exports, by the key every Wine prefix has.
    static const bool as_themselves = [] {
        if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr)
            return false;
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wine", 0, KEY_QUERY_VALUE, &key)
            == ERROR_SUCCESS) {
            RegCloseKey(key);
            return false;
        }
        return true;
    }();
    return as_themselves;
}

bool delete_listed_file(HANDLE directory, std::wstring_view name)
{
    HANDLE handle = nullptr;
    if (!native_available()
        || !open_in_directory(directory, name, DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              open_reparse_point | non_directory_file | delete_when_closed
                                  | for_backup_intent,
                              handle))
        return false;
    CloseHandle(handle);
    return true;
}

bool open_directory(directory_handle& directory, const wchar_t* path)
{
    directory.handle = nullptr;
    if (!native_available())
        return false;
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, path);
    HANDLE handle = CreateFileW(long_form, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    full_name_buffer buffer;
    std::wstring_view name = full_name_of(handle, buffer);
    if (name.empty() || name.size() >= native_name_capacity) {
        CloseHandle(handle);
        return false;
    }
    wmemcpy(directory.name, name.data(), name.size());
    directory.name[name.size()] = L'\0';
    directory.name_length = name.size();
    directory.handle = handle;
    return true;
}

void close_directory(directory_handle& directory)
{
    if (directory.handle != nullptr)
        CloseHandle(directory.handle);
    directory.handle = nullptr;
}

// The kind the listing gives is taken only for a plain file: a directory
// is gone into and a link removed, so for those the handle itself tells.
opened_entry open_entry(HANDLE directory, std::wstring_view directory_name, std::wstring_view name,
                        ACCESS_MASK access, DWORD share, DWORD listed_attributes)
{
    opened_entry entry = {nullptr, entry_kind::file, 0};
    HANDLE handle = nullptr;
    if (!open_in_directory(directory, name, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, share,
                           open_reparse_point | synchronous_io | for_backup_intent, handle))
        return entry;
    constexpr DWORD asked_of_the_handle = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    FILE_ATTRIBUTE_TAG_INFO tag = {listed_attributes, 0};
    if ((listed_attributes == attributes_unlisted || (listed_attributes & asked_of_the_handle))
        && !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        CloseHandle(handle);
        return entry;
    }
    entry.handle = handle;
    entry.attributes = tag.FileAttributes;
    if (!leads_to_entry_itself(handle, directory_name, name))
        entry.kind = entry_kind::elsewhere;
    else if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        entry.kind = entry_kind::link;
    else if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        entry.kind = entry_kind::directory;
    return entry;
}

// FILE_DIRECTORY_INFORMATION: where each listed entry's parts lie.
constexpr size_t listed_next_offset = 0;
constexpr size_t listed_attributes_offset = 56;
constexpr size_t listed_name_length_offset = 60;
constexpr size_t listed_name_offset = 64;
// Room for one entry of the longest name.
constexpr size_t one_listed_entry = listed_name_offset + entry_name_capacity * sizeof(wchar_t);

static ULONG listed_ulong(const unsigned char* at)
{
    ULONG value;
    memcpy(&value, at, sizeof value);
    return value;
}

bool next_listed_entry(directory_listing& listing, listed_entry& entry)
{
    for (;;) {
        if (listing.filled == 0) {
            IO_STATUS_BLOCK status;
            BOOLEAN one_at_a_time = listing.capacity < listing_batch_size;
            if (listing.capacity < one_listed_entry
                || native().query_directory(listing.directory, nullptr, nullptr, nullptr, &status,
                                            listing.buffer, static_cast<ULONG>(listing.capacity),
                                            directory_information, one_at_a_time, nullptr, FALSE)
                       < 0)
                return false;
            listing.next = 0;
            listing.filled = status.Information;
            if (listing.filled < listed_name_offset)
                return false;
        }
        const unsigned char* at = listing.buffer + listing.next;
        ULONG next = listed_ulong(at + listed_next_offset);
        size_t length = listed_ulong(at + listed_name_length_offset) / sizeof(wchar_t);
        if (next == 0 || listing.next + next >= listing.filled)
            listing.filled = 0;  // the last of this read
        else
            listing.next += next;
        std::wstring_view name(reinterpret_cast<const wchar_t*>(at + listed_name_offset), length);
        if (length >= entry_name_capacity || name == L"." || name == L"..")
            continue;  // no file system makes a longer name; such a name is not ours to open
        entry = {name, listed_ulong(at + listed_attributes_offset)};
        return true;
    }
}

bool delete_on_close(HANDLE handle, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic = {};
        DWORD kept = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT);
        basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}
