// Decoding the attached data's frames on worker threads, one whole frame at a
// time into slots that the main thread empties in stream order.
#include "payload/payload.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: bounds without decoding
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// A frame is decoded whole before any of its bytes is handed out, so a slot
// holds its whole content. Slots together stay within the largest window the
// sequential decoder may allocate, so this path never needs more memory.
inline constexpr uint64_t pooled_frame_limit = 32u << 20;
inline constexpr uint64_t slot_memory_budget = 128u << 20;
inline constexpr uint64_t decoder_window_limit = (uint64_t{1} << 27) + 1;
inline constexpr unsigned max_workers = 16;
// The decoder keeps its tables in its context: a worker needs little stack.
inline constexpr SIZE_T worker_stack_size = 256 * 1024;
inline constexpr unsigned max_pooled_frames = 4096;

enum class slot_state { free, decoding, ready, failed };

struct pooled_frame {
    const unsigned char* source;
    size_t compressed_size;
    size_t content_size;
};

struct frame_slot {
    unsigned char* bytes;
    slot_state state;
    unsigned frame;
};

static struct {
    pooled_frame frames[max_pooled_frames];
    unsigned frame_count;
    const unsigned char* rest;  // input after the bounded frames: the sequential reader's
    uint64_t rest_length;

    frame_slot slots[max_workers + 1];
    unsigned slot_count;
    unsigned char* slot_memory;
    HANDLE workers[max_workers];
    ZSTD_DCtx* contexts[max_workers];
    unsigned worker_count;

    CRITICAL_SECTION lock;  // guards next_claim, stopping and every slot's state and frame
    CONDITION_VARIABLE changed;
    unsigned next_claim;
    bool stopping;

    bool active;
    unsigned current;  // the frame the main thread reads from
    size_t position;   // bytes of it handed out; its slot is ready once position is valid
    bool holding;      // the main thread holds the current frame's slot
} pool;

static frame_slot& slot_of(unsigned frame)
{
    return pool.slots[frame % pool.slot_count];
}

// The frames from the start of the input whose decoded size and end are known
// from their headers and block headers alone, and that the sequential decoder
// would accept as they stand. Walking stops at the first that is not: it and
// whatever follows are left to the sequential reader, which decodes or
// rejects them exactly as it would have done from the start.
static uint64_t bound_frames(const unsigned char* bytes, uint64_t length, size_t& largest)
{
    uint64_t offset = 0;
    largest = 0;
    pool.frame_count = 0;
    while (offset < length && pool.frame_count < max_pooled_frames) {
        const unsigned char* at = bytes + offset;
        size_t left = static_cast<size_t>(length - offset);
        ZSTD_frameHeader header;
        if (ZSTD_getFrameHeader(&header, at, left) != 0)
            break;
        size_t compressed = ZSTD_findFrameCompressedSize(at, left);
        if (ZSTD_isError(compressed))
            break;
        if (header.frameType == ZSTD_frame) {
            if (header.frameContentSize > pooled_frame_limit || header.dictID != 0 ||
                header.windowSize > decoder_window_limit)
                break;  // also ZSTD_CONTENTSIZE_UNKNOWN, which is above any limit
            size_t content = static_cast<size_t>(header.frameContentSize);
            pool.frames[pool.frame_count++] = {at, compressed, content};
            largest = std::max(largest, content);
        }
        offset += compressed;
    }
    return offset;
}

static unsigned usable_cores()
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        return 1;
    unsigned cores = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1)
        ++cores;
    return cores;
}

static DWORD WINAPI decode_frames(void* decoder)
{
    auto* context = static_cast<ZSTD_DCtx*>(decoder);
    EnterCriticalSection(&pool.lock);
    for (;;) {
        while (!pool.stopping && pool.next_claim < pool.frame_count &&
               slot_of(pool.next_claim).state != slot_state::free)
            SleepConditionVariableCS(&pool.changed, &pool.lock, INFINITE);
        if (pool.stopping || pool.next_claim == pool.frame_count)
            break;
        unsigned index = pool.next_claim++;
        frame_slot& slot = slot_of(index);
        slot.state = slot_state::decoding;
        slot.frame = index;
        LeaveCriticalSection(&pool.lock);

        // Decoded whole: the checksum and the content size in the header are
        // verified before the main thread sees a byte of the frame.
        const pooled_frame& frame = pool.frames[index];
        size_t result = ZSTD_decompressDCtx(context, slot.bytes, frame.content_size, frame.source,
                                            frame.compressed_size);
        bool decoded = !ZSTD_isError(result) && result == frame.content_size;

        EnterCriticalSection(&pool.lock);
        slot.state = decoded ? slot_state::ready : slot_state::failed;
        WakeAllConditionVariable(&pool.changed);
    }
    LeaveCriticalSection(&pool.lock);
    return 0;
}

static void release_resources()
{
    for (unsigned i = 0; i < pool.worker_count; ++i)
        ZSTD_freeDCtx(pool.contexts[i]);
    free(pool.slot_memory);
    pool.worker_count = 0;
    pool.slot_memory = nullptr;
}

// Each worker needs a slot to decode into and the main thread one to read
// from; the budget may allow fewer workers than cores.
static bool start_workers(size_t largest)
{
    // largest is at most pooled_frame_limit: the budget holds at least four slots.
    unsigned budget_slots = static_cast<unsigned>(slot_memory_budget / std::max<size_t>(largest, 1));
    unsigned workers = std::min({usable_cores(), max_workers, pool.frame_count, budget_slots - 1});
    if (workers < 2)
        return false;  // one core: the sequential reader, which streams without a copy
    pool.slot_count = workers + 1;
    pool.slot_memory = static_cast<unsigned char*>(malloc(pool.slot_count * largest));
    if (pool.slot_memory == nullptr)
        return false;
    for (unsigned i = 0; i < pool.slot_count; ++i)
        pool.slots[i] = {pool.slot_memory + i * largest, slot_state::free, 0};
    for (; pool.worker_count < workers; ++pool.worker_count) {
        pool.contexts[pool.worker_count] = ZSTD_createDCtx();
        if (pool.contexts[pool.worker_count] == nullptr) {
            release_resources();
            return false;
        }
    }
    InitializeCriticalSection(&pool.lock);
    InitializeConditionVariable(&pool.changed);
    pool.next_claim = 0;
    pool.stopping = false;
    for (unsigned i = 0; i < workers; ++i) {
        pool.workers[i] = CreateThread(nullptr, worker_stack_size, decode_frames, pool.contexts[i],
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (pool.workers[i] == nullptr) {
            // The workers started so far decode in order; they are stopped,
            // and the whole data goes to the sequential reader.
            pool.worker_count = i;
            frame_pool_close();
            return false;
        }
    }
    return true;
}

static bool frame_pool_open(const unsigned char* bytes, uint64_t length)
{
    size_t largest = 0;
    uint64_t bounded = bound_frames(bytes, length, largest);
    if (pool.frame_count < 2)
        return false;
    pool.rest = bytes + bounded;
    pool.rest_length = length - bounded;
    if (!start_workers(largest))
        return false;
    pool.active = true;
    pool.current = 0;
    pool.position = 0;
    pool.holding = false;
    return true;
}

void attached_data_open_on_every_core(const unsigned char* bytes, uint64_t length)
{
    if (!frame_pool_open(bytes, length))
        attached_data_open(bytes, length);
}

bool frame_pool_active()
{
    return pool.active;
}

// Waits for the current frame; a frame that failed to decode ends the process
// here, once every byte before it has been handed out and written.
static void hold_current_frame()
{
    frame_slot& slot = slot_of(pool.current);
    EnterCriticalSection(&pool.lock);
    while (slot.frame != pool.current || slot.state == slot_state::free ||
           slot.state == slot_state::decoding)
        SleepConditionVariableCS(&pool.changed, &pool.lock, INFINITE);
    bool failed = slot.state == slot_state::failed;
    LeaveCriticalSection(&pool.lock);
    if (failed)
        fatal_error(message_bad_data);
    pool.holding = true;
}

static void release_current_frame()
{
    EnterCriticalSection(&pool.lock);
    slot_of(pool.current).state = slot_state::free;
    WakeAllConditionVariable(&pool.changed);
    LeaveCriticalSection(&pool.lock);
    pool.holding = false;
    pool.current += 1;
    pool.position = 0;
}

uint64_t frame_pool_read(unsigned char* destination, uint64_t count)
{
    uint64_t delivered = 0;
    while (delivered < count) {
        if (pool.current == pool.frame_count) {
            // Past the bounded frames the sequential reader takes the rest.
            const unsigned char* rest = pool.rest;
            uint64_t rest_length = pool.rest_length;
            frame_pool_close();
            attached_data_open(rest, rest_length);
            return delivered;
        }
        if (!pool.holding)
            hold_current_frame();
        const pooled_frame& frame = pool.frames[pool.current];
        size_t taken = static_cast<size_t>(
            std::min<uint64_t>(count - delivered, frame.content_size - pool.position));
        memcpy(destination + delivered, slot_of(pool.current).bytes + pool.position, taken);
        pool.position += taken;
        delivered += taken;
        if (pool.position == frame.content_size)
            release_current_frame();
    }
    return delivered;
}

// The frame that held the end marker was verified whole when it was decoded;
// what is left is that nothing follows the marker inside it.
void frame_pool_finish_frame()
{
    if (pool.holding && pool.position != pool.frames[pool.current].content_size)
        fatal_error(message_bad_data);
}

// Workers finish the frame they are on; a frame takes milliseconds.
void frame_pool_close()
{
    EnterCriticalSection(&pool.lock);
    pool.stopping = true;
    WakeAllConditionVariable(&pool.changed);
    LeaveCriticalSection(&pool.lock);
    if (pool.worker_count > 0)
        WaitForMultipleObjects(pool.worker_count, pool.workers, TRUE, INFINITE);
    for (unsigned i = 0; i < pool.worker_count; ++i)
        CloseHandle(pool.workers[i]);
    DeleteCriticalSection(&pool.lock);
    release_resources();
    pool.active = false;
}
