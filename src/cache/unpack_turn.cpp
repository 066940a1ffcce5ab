// One unpack for many clicks: starts of one build that find its folder not
// complete take turns through a mutex named after the folder, so that one
// unpacks while the others wait and then find the folder complete.
#include "cache/cache.h"
#include "cleanup/cleanup.h"

#include <cwchar>

namespace {

// How often a waiting start looks whether Cancel wants it to stop.
constexpr DWORD wait_slice_ms = 50;
// Object names are short: the folder's path goes in as a hash. Two paths of
// one hash only make one start wait for the other.
constexpr size_t turn_name_capacity = 64;

HANDLE turn;  // held by the main thread while it unpacks or repairs
// The turn came from a start that died holding it. Its private folder's lock
// may outlive the mutex by a moment: the system abandons a mutex as the
// owning thread ends, before it closes the process's handles (seen under
// Wine 8.0 when the killed start was suspended).
bool taken_from_a_dead_start;

// FNV-1a over the path's UTF-16 units. The path comes from the same spec in
// every start of the build, so no two spellings of one folder meet here.
void turn_name(std::span<wchar_t, turn_name_capacity> name)
{
    uint64_t hash = 14695981039346656037ull;
    for (const wchar_t* unit = target_directory; *unit != L'\0'; ++unit) {
        hash ^= static_cast<uint16_t>(*unit);
        hash *= 1099511628211ull;
    }
    _snwprintf(name.data(), name.size(), L"Local\\Zorvex.unpack.%016I64x", static_cast<unsigned long long>(hash));
    name.back() = L'\0';
}

// The mutex, for the current user alone; null where there is none to be had,
// or where another user made one of its name: that start is not waited for.
HANDLE open_turn()
{
    wchar_t name[turn_name_capacity];
    turn_name(name);
    SECURITY_ATTRIBUTES attributes;
    if (!current_user_only(attributes))
        return nullptr;
    HANDLE mutex = CreateMutexW(&attributes, FALSE, name);
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS && !owned_by_current_user(mutex)) {
        CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

}  // namespace

// A start killed at any point lets go of the mutex with its process (the
// system abandons it): the next waiting start takes it and finds the folder
// missing, as the killed start left it, and unpacks. Without the mutex each
// start unpacks into a private folder of its own, and the first rename wins.
build_folder take_turn_to_unpack()
{
    HANDLE mutex = open_turn();
    for (DWORD waited = WAIT_TIMEOUT; mutex != nullptr && waited == WAIT_TIMEOUT;) {
        waited = WaitForSingleObject(mutex, wait_slice_ms);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            turn = mutex;
            taken_from_a_dead_start = waited == WAIT_ABANDONED;
        } else if (waited != WAIT_TIMEOUT) {
            CloseHandle(mutex);
        } else if (unpacking_interrupted()) {
            stop_unpacking();
        }
    }
    // Another start may have published, or have died while unpacking.
    remove_stale_private_folders();
    return inspect_build_folder();
}

void end_turn_to_unpack()
{
    if (turn == nullptr)
        return;
    // By now the dead start's handles are long closed: its folder goes too.
    if (taken_from_a_dead_start)
        remove_stale_private_folders();
    ReleaseMutex(turn);
    CloseHandle(turn);
    turn = nullptr;
}
