// Walking a tree through handles: each entry opened once, relative to its
// directory and without following links, then deleted or only tried.
#include "cleanup/cleanup.h"
#include "paths/paths.h"

#include <cwchar>

namespace {

// Each level holds one open directory; a tree deeper than this (which only
// the packaged application can make) keeps its deepest part.
constexpr int deepest_level = 1024;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK entry_access =
    DELETE | FILE_LIST_DIRECTORY | FILE_WRITE_ATTRIBUTES | READ_CONTROL;

enum class walk_mode { remove, try_deleting };

// Listings read in batches keep what they have not yet given out while the
// walk is below them: each level's batch lies in this, after its parent's.
// Levels deeper than it holds share one small buffer and read one entry at
// a time, which keeps nothing. A batch saves the system a request for every
// entry (Wine 8.0).
constexpr size_t batch_levels = 16;
constexpr size_t one_at_a_time_room = 1024;

// The directories from the root down to the one being listed, each with the
// length of its full name in `name`.
struct tree_walk {
    directory_listing levels[deepest_level];
    DWORD attributes[deepest_level];
    size_t name_lengths[deepest_level];
    int depth;
    wchar_t name[native_name_capacity];
    alignas(8) unsigned char batches[batch_levels * listing_batch_size + one_at_a_time_room];
};

void enter_level(tree_walk& walk, int depth, HANDLE directory, DWORD attributes)
{
    size_t at = static_cast<size_t>(depth) < batch_levels ? depth * listing_batch_size
                                                           : batch_levels * listing_batch_size;
    size_t room = static_cast<size_t>(depth) < batch_levels ? listing_batch_size : one_at_a_time_room;
    walk.depth = depth;
    walk.levels[depth] = {directory, walk.batches + at, room, 0, 0};
    walk.attributes[depth] = attributes;
}

bool descend(tree_walk& walk, const opened_entry& directory, std::wstring_view entry)
{
    if (walk.depth + 1 == deepest_level)
        return false;
    size_t length = walk.name_lengths[walk.depth];
    if (length + 1 + entry.size() >= native_name_capacity)
        return false;
    walk.name[length] = L'\\';
    wmemcpy(walk.name + length + 1, entry.data(), entry.size());
    enter_level(walk, walk.depth + 1, directory.handle, directory.attributes);
    walk.name_lengths[walk.depth] = length + 1 + entry.size();
    return true;
}

// Whether the entry could be deleted now, asked without any mark for
// deletion, which a process killed before taking it back would leave to
// delete the file. Another process's open without delete sharing has refused
// this entry's open already; a program or DLL that a process runs refuses an
// open for writing (as it refuses deletion), and so does an open without
// write sharing. Only the run's own regular files are asked: a link is
// deleted itself, whatever it leads to, and a handle that led elsewhere is
// used for nothing.
bool could_delete(const opened_entry& entry)
{
    if (entry.kind != entry_kind::file || (entry.attributes & FILE_ATTRIBUTE_READONLY))
        return true;
    HANDLE writable = ReOpenFile(entry.handle, FILE_WRITE_DATA | SYNCHRONIZE, share_all, 0);
    if (writable == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(writable);
    return true;
}

// Lists each directory to its end, going down into every real directory;
// a directory is deleted once it has been listed, the root last. In
// `try_deleting` mode nothing is changed, at no instant: the result tells
// whether every entry could be opened for deletion and, for a file, for
// writing. A link, or a handle that led elsewhere, is never gone into; a
// link is deleted itself, and only the run's own entries are ever marked.
bool walk_below(tree_walk& walk, walk_mode mode)
{
    bool all_deletable = true;
    // What the listing gives as a plain file goes in one open where a link is
    // opened as itself; one that is something else by now is refused and
    // taken the long way, as is everything under Wine.
    const bool files_in_one_open = mode == walk_mode::remove && links_open_as_themselves();
    constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT
                                | FILE_ATTRIBUTE_READONLY;
    listed_entry listed;
    while (walk.depth >= 0) {
        HANDLE directory = walk.levels[walk.depth].directory;
        std::wstring_view directory_name(walk.name, walk.name_lengths[walk.depth]);
        if (!next_listed_entry(walk.levels[walk.depth], listed)) {
            if (mode == walk_mode::remove)
                delete_on_close(directory, walk.attributes[walk.depth]);
            CloseHandle(directory);
            --walk.depth;
            continue;
        }
        std::wstring_view entry = listed.name;  // read before any deeper listing
        if (files_in_one_open && !(listed.attributes & not_plain)
            && delete_listed_file(directory, entry))
            continue;
        opened_entry opened = open_entry(directory, directory_name, entry, entry_access, share_all,
                                         listed.attributes);
        if (opened.handle == nullptr || (mode == walk_mode::try_deleting && !could_delete(opened))) {
            all_deletable = false;
            if (opened.handle != nullptr)
                CloseHandle(opened.handle);
            continue;
        }
        if (opened.kind == entry_kind::directory && descend(walk, opened, entry))
            continue;
        bool deletable = opened.kind == entry_kind::file || opened.kind == entry_kind::link;
        if (mode == walk_mode::remove && deletable)
            delete_on_close(opened.handle, opened.attributes);
        CloseHandle(opened.handle);
    }
    return all_deletable;
}

// The console handler's thread and the main thread may both remove trees;
// the walk's buffers are large, so they are not on either thread's stack.
SRWLOCK walk_lock = SRWLOCK_INIT;
tree_walk shared_walk;
directory_handle root_directory;

bool walk_tree(const wchar_t* root, walk_mode mode)
{
    if (root[0] == L'\0')
        return false;
    AcquireSRWLockExclusive(&walk_lock);
    bool result = false;
    wchar_t parent[path_capacity];
    text_copy(parent, root);
    std::wstring_view name;
    if (text_cut_at_last_backslash(parent) && open_directory(root_directory, parent)) {
        name = root + text_length(parent) + 1;
        opened_entry opened = open_entry(root_directory.handle,
                                         {root_directory.name, root_directory.name_length}, name,
                                         entry_access, share_all);
        if (opened.kind == entry_kind::link && mode == walk_mode::remove) {
            // A link put in the directory's place is removed itself: what
            // it leads to is not the launcher's.
            delete_on_close(opened.handle, opened.attributes);
            CloseHandle(opened.handle);
            result = true;
        } else if (opened.kind == entry_kind::directory
                   && (mode == walk_mode::remove || owned_by_current_user(opened.handle))) {
            tree_walk& walk = shared_walk;
            size_t length = root_directory.name_length;
            wmemcpy(walk.name, root_directory.name, length);
            walk.name[length] = L'\\';
            wmemcpy(walk.name + length + 1, name.data(), name.size());
            enter_level(walk, 0, opened.handle, opened.attributes);
            walk.name_lengths[0] = length + 1 + name.size();
            result = walk_below(walk, mode);
        } else if (opened.handle != nullptr) {
            CloseHandle(opened.handle);  // a file in the root's place, or a link Wine followed
        }
        close_directory(root_directory);
    }
    ReleaseSRWLockExclusive(&walk_lock);
    return result;
}

}  // namespace

bool path_exists(const wchar_t* path)
{
    wchar_t long_form[long_path_capacity];
    long_path_form(long_form, path);
    return GetFileAttributesW(long_form) != INVALID_FILE_ATTRIBUTES;
}

bool remove_tree(const wchar_t* root)
{
    walk_tree(root, walk_mode::remove);
    return !path_exists(root);
}

bool tree_is_unused(const wchar_t* root)
{
    return walk_tree(root, walk_mode::try_deleting);
}
