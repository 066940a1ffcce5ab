// The files of an entry table's records while they are written: made in
// stream order on a thread of their own, a bounded window of them open at once.
#include "payload/entry_table.h"

#include "cleanup/cleanup.h"

// Files open at once, whatever the number of records: Wine (8.0) spends a
// Unix descriptor on each open file, and a process may have no more than
// some thousands (20,000 on the machines measured). The maker stays at most
// this many files ahead of the decoders' writing.
inline constexpr uint32_t open_file_window = 256;
// Paths and names are the maker's largest buffers: a few pages of stack.
inline constexpr SIZE_T maker_stack_size = 256 * 1024;

static struct {
    SRWLOCK lock;                      // guards the four below
    CONDITION_VARIABLE file_made;      // decoders wait for their record's file
    CONDITION_VARIABLE file_closed;    // the maker waits for room in the window
    uint32_t made;        // the records before this one have their files, or need none
    bool ended;           // the maker makes no more: all are made, or it stopped
    uint32_t open;        // files made and not yet written to their end
    bool decoding_ended;  // the decoders have stopped: nothing closes any more
    entry_wanted_function wanted;
    HANDLE thread;
} files;

static void publish_made(uint32_t count, bool ended)
{
    AcquireSRWLockExclusive(&files.lock);
    files.made = count;
    files.ended = ended;
    ReleaseSRWLockExclusive(&files.lock);
    WakeAllConditionVariable(&files.file_made);
}

// Waits until at most `most` files are open. False when the decoders have
// stopped first: the unpacking failed or was interrupted.
static bool wait_until_open_at_most(uint32_t most)
{
    AcquireSRWLockExclusive(&files.lock);
    while (files.open > most && !files.decoding_ended)
        SleepConditionVariableSRW(&files.file_closed, &files.lock, INFINITE, 0);
    bool room = files.open <= most;
    if (room)
        ++files.open;
    ReleaseSRWLockExclusive(&files.lock);
    return room;
}

static void file_closed()
{
    AcquireSRWLockExclusive(&files.lock);
    --files.open;
    ReleaseSRWLockExclusive(&files.lock);
    WakeConditionVariable(&files.file_closed);
}

// A file that was there already (a repair, or a second name of one file)
// is replaced only once every earlier record is written and closed: what an
// earlier record of the same file wrote then goes, and the later record's
// content is the file's, as when records are written one after the other.
static HANDLE make_file(table_record& record)
{
    if (!wait_until_open_at_most(open_file_window - 1))
        return nullptr;
    bool existed = false;
    HANDLE file = create_new_entry_file(existed);
    if (existed) {
        file_closed();  // the count this file took, while the others drain
        if (!wait_until_open_at_most(0))
            return nullptr;
        file = replace_entry_file();
    }
    if (file == INVALID_HANDLE_VALUE) {
        file_closed();
        fail_unpacking(unpack_failure::open_failed);
        return nullptr;
    }
    record.left = static_cast<LONG64>(record.size);
    if (record.size == 0) {
        CloseHandle(file);
        file_closed();
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// Stops at the first failure, with entry_path naming a file that cannot be
// opened, or once the unpacking fails or is interrupted elsewhere.
static DWORD WINAPI make_entry_files(void*)
{
    wchar_t name[name_capacity];
    uint32_t i = 0;
    for (; i < table.entry_count && !unpacking_stopping(); ++i) {
        table_record& record = table.records[i];
        set_entry_path(record_name(i, name));
        if (files.wanted != nullptr && !files.wanted(entry_path, record.size)) {
            record.skipped = true;
        } else {
            HANDLE file = make_file(record);
            if (file == nullptr)
                break;
            record.file = file;
        }
        publish_made(i + 1, false);
    }
    publish_made(i, true);
    return 0;
}

// The state starts zeroed (a valid lock and condition variables), and
// finish_entry_files leaves it so.
void start_making_entry_files(entry_wanted_function wanted)
{
    files.wanted = wanted;
    files.thread = CreateThread(nullptr, maker_stack_size, make_entry_files, nullptr,
                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (files.thread == nullptr)
        fatal_error(message_no_memory);
}

bool wait_for_entry_file(uint32_t index, uint32_t& known)
{
    AcquireSRWLockExclusive(&files.lock);
    while (files.made <= index && !files.ended)
        SleepConditionVariableSRW(&files.file_made, &files.lock, INFINITE, 0);
    known = files.made;
    ReleaseSRWLockExclusive(&files.lock);
    return index < known && !unpacking_stopping();
}

// Whoever writes a record's last byte closes its file: the writes before
// it, on any decoder, have returned by then.
void entry_bytes_written(table_record& record, uint64_t count)
{
    if (InterlockedAdd64(&record.left, -static_cast<LONG64>(count)) != 0)
        return;
    HANDLE file = record.file;
    record.file = INVALID_HANDLE_VALUE;
    CloseHandle(file);
    file_closed();
}

void finish_entry_files()
{
    AcquireSRWLockExclusive(&files.lock);
    files.decoding_ended = true;
    ReleaseSRWLockExclusive(&files.lock);
    WakeConditionVariable(&files.file_closed);
    WaitForSingleObject(files.thread, INFINITE);
    CloseHandle(files.thread);
    files.thread = nullptr;
    for (uint32_t i = 0; i < table.entry_count; ++i) {
        if (table.records[i].file != INVALID_HANDLE_VALUE)
            CloseHandle(table.records[i].file);
        table.records[i].file = INVALID_HANDLE_VALUE;
    }
    files.made = 0;
    files.ended = false;
    files.open = 0;
    files.decoding_ended = false;
}
