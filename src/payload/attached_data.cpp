// Locating resource 27 in the running executable and checking its signature;
// its bytes in the mapped image, or read from the executable's file.
#include "paths/paths.h"
#include "payload/payload.h"

#include <cstring>

attached_data_view locate_attached_data()
{
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(attached_data_resource_id),
                                   MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (resource == nullptr)
        return {nullptr, 0};
    HGLOBAL loaded = LoadResource(nullptr, resource);
    if (loaded == nullptr)
        return {nullptr, 0};
    auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
    if (bytes == nullptr)
        return {nullptr, 0};
    return {bytes, SizeofResource(nullptr, resource)};
}

void check_signature(attached_data_view data)
{
    if (data.bytes == nullptr || data.size < sizeof attached_data_signature)
        fatal_error(message_no_header);
    for (size_t i = 0; i < sizeof attached_data_signature; ++i) {
        if (data.bytes[i] != attached_data_signature[i])
            fatal_error(message_no_header);
    }
}

// Where bytes of the mapped image lie in the file: in a section's raw data
// (past it, the image holds zeros the file does not).
static bool file_offset_of(const unsigned char* bytes, uint64_t size, uint64_t& offset)
{
    auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    uint64_t address = bytes - base;
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        uint64_t start = section->VirtualAddress, raw_end = start + section->SizeOfRawData;
        if (address >= start && address <= raw_end && size <= raw_end - address) {
            offset = section->PointerToRawData + (address - start);
            return true;
        }
    }
    return false;
}

bool read_attached_data_file(const attached_data_file& file, uint64_t at, void* buffer, DWORD size)
{
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(file.offset + at);
    position.OffsetHigh = static_cast<DWORD>((file.offset + at) >> 32);
    DWORD got = 0;
    return ReadFile(file.handle, buffer, size, &got, &position) && got == size;
}

// The file must still be the image's (it may have been renamed and another
// put at its path): its first `check_size` bytes of the view are compared.
void open_attached_data_file(attached_data_view view, unsigned char* buffer, size_t check_size,
                             attached_data_file& file)
{
    file = {INVALID_HANDLE_VALUE, 0};
    wchar_t path[path_capacity];
    wchar_t long_form[long_path_capacity];
    if (!file_offset_of(view.bytes, view.size, file.offset) || module_file_name(path) != fill::fits)
        return;
    long_path_form(long_form, path);
    file.handle = CreateFileW(long_form, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    DWORD compared = static_cast<DWORD>(check_size < view.size ? check_size : view.size);
    if (file.handle != INVALID_HANDLE_VALUE
        && (!read_attached_data_file(file, 0, buffer, compared) || memcmp(buffer, view.bytes, compared) != 0))
        close_attached_data_file(file);
}

void close_attached_data_file(attached_data_file& file)
{
    if (file.handle != INVALID_HANDLE_VALUE)
        CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
}
