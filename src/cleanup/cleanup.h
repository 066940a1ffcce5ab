// The run's folder over its whole life: the lock that every process of a run
// holds, removal through handles that never follow a link, the sweep of
// folders that earlier runs left, and the stop of the unpacking on an event.
#pragma once

#include "launcher/launcher.h"

// ---- The user this process runs as ----
// Full access for the current user alone, who is also the owner; inherited by
// everything created below.
bool current_user_only(SECURITY_ATTRIBUTES& attributes);
// True when the object behind `handle` (opened with READ_CONTROL) is owned by
// the current user.
bool owned_by_current_user(HANDLE handle);

// ---- A directory's entries, opened through its handle ----
// Room for the system's full name of a handle ("\Device\HarddiskVolume3\...").
inline constexpr size_t native_name_capacity = 32768 + 64;
// The longest name of one directory entry that the file systems allow.
inline constexpr size_t entry_name_capacity = 256;

struct directory_handle {
    HANDLE handle;
    size_t name_length;                   // the full name's length in `name`
    wchar_t name[native_name_capacity];   // the system's full name of `handle`
};

// What an entry opened without following links turned out to be. `elsewhere`:
// the handle leads to another place than the entry's own (Wine 8.0 follows a
// Unix link even when asked not to); nothing is done through such a handle.
enum class entry_kind { file, directory, link, elsewhere };
struct opened_entry {
    HANDLE handle;  // null when the entry could not be opened
    entry_kind kind;
    DWORD attributes;
};

// Opens a directory by its path (links on the way are followed: it is the
// caller's own, as TEMP is) and learns its full name. False on failure.
bool open_directory(directory_handle& directory, const wchar_t* path);
void close_directory(directory_handle& directory);
// Opens `name` in the directory whose handle and full name are given, with
// `access` (SYNCHRONIZE and FILE_READ_ATTRIBUTES are added) and `share`.
// Where the directory's listing gave it as a plain file (`listed_attributes`
// neither a directory nor a link), that is taken as its kind without asking
// the handle: whatever it is by now, the handle is the entry's own (or
// `elsewhere`) and a link is opened as itself.
inline constexpr DWORD attributes_unlisted = INVALID_FILE_ATTRIBUTES;
opened_entry open_entry(HANDLE directory, std::wstring_view directory_name, std::wstring_view name,
                        ACCESS_MASK access, DWORD share, DWORD listed_attributes = attributes_unlisted);

// A directory opened for listing, read a batch of entries at a time into a
// buffer of the caller's, which keeps the entries not yet taken. A buffer
// smaller than a batch is read one entry at a time. Each open handle keeps
// its own position.
inline constexpr size_t listing_batch_size = 16384;
struct directory_listing {
    HANDLE directory;
    unsigned char* buffer;  // 8-byte aligned
    size_t capacity;
    size_t next;    // where the next entry lies in `buffer`
    size_t filled;  // bytes of `buffer` the last read filled
};
struct listed_entry {
    std::wstring_view name;  // inside the listing's buffer
    DWORD attributes;        // as listed: may have changed since
};
// The next entry, "." and ".." left out; false at the end.
bool next_listed_entry(directory_listing& listing, listed_entry& entry);
// True on Windows, which opens a link itself when asked to; false under Wine
// (8.0), which opens what a Unix link leads to even then and lists a link to a
// file as a plain file: deleted on close, the file the link leads to would go.
bool links_open_as_themselves();
// Deletes the file `name` of `directory` in one open, marked to be deleted
// when closed; a link is opened, and so deleted, itself, and a directory is
// refused. Only where links_open_as_themselves(). False when the open is
// refused (a directory by now, read-only, in use): nothing has changed then.
bool delete_listed_file(HANDLE directory, std::wstring_view name);
// Marks the entry behind `handle` for deletion when its last handle closes,
// a read-only one too; false when the system refuses (a directory not empty).
bool delete_on_close(HANDLE handle, DWORD attributes);

// ---- Removing a tree ----
// Deletes the directory `root` with everything below it. Each entry is opened
// once, relative to its directory and without following links; a link is
// removed itself, never followed, also one in the root's place; a file in the
// root's place is left. True when the root is gone afterwards.
bool remove_tree(const wchar_t* root);
// True when `root` is a directory of the current user (no link) and every
// entry below it could be deleted now: none is open in another process
// without delete sharing (a file: or write sharing), nor a program or DLL
// that runs. Nothing is changed, not even for a moment.
bool tree_is_unused(const wchar_t* root);
bool path_exists(const wchar_t* path);

// ---- The run lock: "<folder>.lock", beside the folder of a run ----
// Made new by the process that makes the folder, right after the folder, with
// a fixed content that tells a launcher's folder from any other; opened by
// every process that uses the folder for as long as it does, without delete
// sharing (so its holders cannot delete it either: a folder goes with the
// claim). Whoever can take it alone (claim it) knows that no process uses the folder.
inline constexpr const wchar_t* run_lock_suffix = L".lock";
// The new lock of `folder`, held; null when the name exists or cannot be made.
HANDLE create_run_lock(const wchar_t* folder, SECURITY_ATTRIBUTES& attributes);
// Opens the lock of `folder` for this process's lifetime; false when it is
// gone or claimed: the run that made the folder has ended or is deleting it.
bool join_run_lock(const wchar_t* folder);
// Removes `folder` when no process uses it: claims its lock (which must be a
// launcher's, the current user's file and no link), removes the folder and
// then the lock, and releases it. With `only_unused_files`, a folder holding
// a file that another process has open is left whole; otherwise whatever can
// be deleted goes, retrying for a while. True when both are gone.
bool remove_unused_run_folder(const wchar_t* folder, bool only_unused_files);

// ---- The folder this process made, removed when the run fails ----
// The parent's target directory or an extract-once private folder, with the
// lock this process holds, until it is published or removed.
void own_run_folder(const wchar_t* folder, HANDLE lock);
// Removes it, unless another process of the run uses it; called by the
// failure path of the reporting functions and by the end of a parent's run.
void remove_own_run_folder();

// ---- Left-behind folders ----
// The first entry of `directory` that `pattern` matches (a pattern matches
// 8.3 names too), through a "\\?\" path; INVALID_HANDLE_VALUE when none does.
HANDLE find_first_in(const wchar_t* directory, const wchar_t* pattern, WIN32_FIND_DATAW& found);
// Removes the folders named by `pattern` ("onefile_*_*") in `directory` that a
// launcher made for the current user and that no process uses, each with its
// lock; leaves anything else. Never fails.
void sweep_folders(const wchar_t* directory, const wchar_t* pattern);
// The sweep of the target directory's own directory (TEMP), with the pattern
// that the target spec's last component gives.
void sweep_left_behind_folders();

// ---- The main thread's writing, and stopping it on an event ----
// The files the main thread has open in the folder it fills (the one being
// written, the manifest): opened, then closed through done_writing. A failure
// closes them before the folder is removed, as the folder goes only when
// nothing in it is open.
void writing_into(HANDLE file);
void done_writing(HANDLE file);
void close_files_being_written();
// Asked by a console or session event: the unpacking stops at its next chunk.
// The main thread, which alone writes files, checks once per chunk and entry;
// on a stop it closes its files, tells the event, and waits to end.
bool unpacking_interrupted();
[[noreturn]] void stop_unpacking();
// The main thread writes no more files (the unpacking has ended).
void unpacking_finished();
// Asks for the stop and waits until the main thread writes no more.
void interrupt_unpacking();

// ---- Session end for a window launcher ----
// A hidden top-level window on a thread of its own that answers the session's
// end, and the close request, by ending the run as a console event does.
// Only for a launcher of the window subsystem: a console one gets console events.
void watch_for_session_end();
// Returns once that window is made, or will not be (at once where no watch
// was started): another thread loading window DLLs meanwhile hung Wine (8.0).
void wait_for_session_window();
