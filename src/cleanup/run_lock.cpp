// The run lock beside a run's folder: made with the folder, held by every
// process that uses it, and taken alone by whoever removes the folder; also
// the folder this process made, which a failed run removes.
#include "cleanup/cleanup.h"
#include "paths/paths.h"

#include <atomic>
#include <cstring>
#include <cwchar>

namespace {

// What a launcher writes into every lock it makes.
constexpr char lock_content[4] = {'Z', 'V', 'L', '1'};
// Holders read and share no deletion; the one who removes the folder asks
// for deletion, so the two exclude each other.
constexpr DWORD holder_share = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD claim_share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// While another process lets a file go, the removal tries again.
constexpr int removal_retries = 20;
constexpr DWORD removal_retry_pause_ms = 100;

void lock_path_of(std::span<wchar_t> lock, const wchar_t* folder)
{
    wchar_t path[path_capacity];
    text_copy(path, folder);
    text_append(path, run_lock_suffix);
    long_path_form(lock, path);
}

bool has_lock_content(HANDLE lock)
{
    char content[sizeof lock_content + 1];
    DWORD read = 0;
    return ReadFile(lock, content, sizeof content, &read, nullptr) && read == sizeof lock_content
           && memcmp(content, lock_content, sizeof lock_content) == 0;
}

// The lock of `folder` taken alone, or null: when another process holds it,
// or it is gone, or it is not a launcher's lock, the current user's file.
HANDLE claim_run_lock(const wchar_t* folder)
{
    wchar_t directory_path[path_capacity];
    text_copy(directory_path, folder);
    if (!text_cut_at_last_backslash(directory_path))
        return nullptr;
    static directory_handle directory;  // under claim_lock
    if (!open_directory(directory, directory_path))
        return nullptr;
    wchar_t name[entry_name_capacity];
    std::wstring_view folder_name = folder + text_length(directory_path) + 1;
    HANDLE claimed = nullptr;
    if (folder_name.size() + wcslen(run_lock_suffix) < entry_name_capacity) {
        wmemcpy(name, folder_name.data(), folder_name.size());
        wcscpy(name + folder_name.size(), run_lock_suffix);
        opened_entry lock = open_entry(directory.handle, {directory.name, directory.name_length},
                                       name, GENERIC_READ | DELETE | READ_CONTROL, claim_share);
        if (lock.kind == entry_kind::file && has_lock_content(lock.handle)
            && owned_by_current_user(lock.handle))
            claimed = lock.handle;
        else if (lock.handle != nullptr)
            CloseHandle(lock.handle);
    }
    close_directory(directory);
    return claimed;
}

SRWLOCK claim_lock = SRWLOCK_INIT;
// The thread inside claim_lock: a limit stop (abort) there must not wait on
// the lock its own thread holds.
std::atomic<DWORD> claiming_thread;

void enter_claim()
{
    AcquireSRWLockExclusive(&claim_lock);
    claiming_thread = GetCurrentThreadId();
}

void leave_claim()
{
    claiming_thread = 0;
    ReleaseSRWLockExclusive(&claim_lock);
}

// The folder this process made and the lock it holds on it.
wchar_t own_folder[path_capacity];
std::atomic<HANDLE> own_lock;

}  // namespace

HANDLE create_run_lock(const wchar_t* folder, SECURITY_ATTRIBUTES& attributes)
{
    wchar_t lock[long_path_capacity];
    lock_path_of(lock, folder);
    HANDLE created = CreateFileW(lock, GENERIC_READ | GENERIC_WRITE, holder_share, &attributes,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD written = 0;
    if (!WriteFile(created, lock_content, sizeof lock_content, &written, nullptr)
        || written != sizeof lock_content) {
        // Without its content no sweep takes it; it goes by its name.
        DWORD error = GetLastError();
        CloseHandle(created);
        DeleteFileW(lock);
        SetLastError(error);
        return nullptr;
    }
    return created;
}

bool join_run_lock(const wchar_t* folder)
{
    wchar_t lock[long_path_capacity];
    lock_path_of(lock, folder);
    // Left open until the process ends, however it ends.
    HANDLE joined = CreateFileW(lock, GENERIC_READ, holder_share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return joined != INVALID_HANDLE_VALUE;
}

namespace {

bool remove_claimed_folder(const wchar_t* folder, bool only_unused_files)
{
    HANDLE claimed = claim_run_lock(folder);
    bool removed = false;
    if (claimed != nullptr) {
        if (only_unused_files) {
            removed = !path_exists(folder) || (tree_is_unused(folder) && remove_tree(folder));
        } else {
            for (int attempt = 0; !(removed = remove_tree(folder)) && attempt < removal_retries;
                 ++attempt)
                Sleep(removal_retry_pause_ms);
        }
        // The lock goes last: a folder that is partly left keeps what tells
        // a later sweep that a launcher made it.
        if (removed)
            removed = delete_on_close(claimed, 0);
        CloseHandle(claimed);
    }
    return removed;
}

}  // namespace

bool remove_unused_run_folder(const wchar_t* folder, bool only_unused_files)
{
    enter_claim();
    bool removed = remove_claimed_folder(folder, only_unused_files);
    leave_claim();
    return removed;
}

void own_run_folder(const wchar_t* folder, HANDLE lock)
{
    text_copy(own_folder, folder);
    own_lock = lock;
}

// Whoever comes first (the main thread at the end, a failure, or an event's
// handler) lets go of this process's hold and removes the folder, while the
// other waits for it; another process of the run that still holds the lock
// keeps the folder.
void remove_own_run_folder()
{
    if (claiming_thread == GetCurrentThreadId())
        return;
    enter_claim();
    if (HANDLE lock = own_lock.exchange(nullptr)) {
        CloseHandle(lock);
        remove_claimed_folder(own_folder, false);
    }
    leave_claim();
}
