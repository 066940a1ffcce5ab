// Decoding the data frames of an entry table on up to one thread per core,
// each through a small buffer, writing each range of content at its offset.
#include "payload/entry_table.h"

#include "cleanup/cleanup.h"
#include "payload/decoder_memory.h"  // with zstd's static context and frame headers

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

using decoder_memory::decoded_piece_size;
using decoder_memory::input_piece_size;
using decoder_memory::max_decoders;

// zstd keeps its tables in its context: a decoder needs little stack.
inline constexpr SIZE_T decoder_stack_size = 256 * 1024;

// A decoder's memory is one block, allocated once and never grown: zstd's
// context with its window (a static context, which allocates nothing of its
// own), then the two pieces. Every frame it decodes reuses the same pages.
struct decoder {
    void* memory;
    ZSTD_DCtx* context;
    unsigned char* piece;
    unsigned char* input;
    HANDLE thread;
};

static struct {
    attached_data_file source;  // the table's input in the file, or no handle: the mapped bytes
    decoder decoders[max_decoders];
    unsigned decoder_count;
    size_t window;          // the largest any frame may ask for
    size_t context_size;    // zstd's context for that window
    std::atomic<uint32_t> next_frame;
    std::atomic<unpack_failure> failure;
    DWORD write_error;
} pool;

void fail_unpacking(unpack_failure kind, DWORD error)
{
    unpack_failure none = unpack_failure::none;
    if (pool.failure.compare_exchange_strong(none, kind))
        pool.write_error = error;
}

bool unpacking_stopping()
{
    return pool.failure.load(std::memory_order_relaxed) != unpack_failure::none || unpacking_interrupted();
}

// A record written in one piece is written without an offset: its new
// handle's position is 0, and no other decoder writes to it. Under Wine 8.0
// a write with an OVERLAPPED asks the server for a completion too, a request
// more for every small file.
static bool write_at(HANDLE file, const unsigned char* bytes, size_t count, uint64_t offset, bool whole_file)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (WriteFile(file, bytes, static_cast<DWORD>(count), &written, whole_file ? nullptr : &at)) {
        count_bytes_written(count);
        return true;
    }
    fail_unpacking(unpack_failure::write_failed, GetLastError());
    return false;
}

// Decoded bytes at stream `position`, from record `index` on: headers must
// be the table's, contents go to their files. False once the unpacking fails.
static bool deliver(const unsigned char* bytes, size_t count, uint64_t position, uint32_t& index,
                    uint32_t& files_known)
{
    while (count > 0) {
        table_record& record = table.records[index];
        uint64_t content_end = record.content_offset + record.size;
        if (position >= content_end) {
            index += 1;  // the end marker closes the stream, so a record follows
            continue;
        }
        size_t taken;
        if (position < record.content_offset) {
            taken = static_cast<size_t>(std::min<uint64_t>(count, record.content_offset - position));
            if (memcmp(bytes, record.header + (position - record.offset), taken) != 0) {
                fail_unpacking(unpack_failure::bad_data);
                return false;
            }
        } else {
            taken = static_cast<size_t>(std::min<uint64_t>(count, content_end - position));
            if (index >= files_known && !wait_for_entry_file(index, files_known))
                return false;
            if (!record.skipped) {
                if (!write_at(record.file, bytes, taken, position - record.content_offset,
                              taken == record.size))
                    return false;
                entry_bytes_written(record, taken);
            }
        }
        bytes += taken;
        count -= taken;
        position += taken;
    }
    return true;
}

// The next compressed bytes at `offset` of the table's input: a piece read
// from the file, or the rest of the frame in the mapped image.
static bool next_input(decoder& d, ZSTD_inBuffer& input, uint64_t offset, uint64_t left)
{
    if (pool.source.handle == INVALID_HANDLE_VALUE) {
        input = {table.input + offset, static_cast<size_t>(left), 0};
        return true;
    }
    DWORD size = static_cast<DWORD>(std::min<uint64_t>(left, input_piece_size));
    if (!read_attached_data_file(pool.source, offset, d.input, size)) {
        fail_unpacking(unpack_failure::bad_data);
        return false;
    }
    input = {d.input, size, 0};
    return true;
}

static uint64_t window_limit(uint64_t decoded_size)
{
    return decoder_memory::window_limit(table.window_log, decoded_size);
}

// The frame's header, read before zstd sees it: a window above the frame's
// limit is damage, refused before any decoding.
static bool window_fits(const ZSTD_inBuffer& input, const table_frame& frame)
{
    ZSTD_frameHeader header;
    size_t result = ZSTD_getFrameHeader(&header, static_cast<const unsigned char*>(input.src) + input.pos,
                                        input.size - input.pos);
    return result == 0 && header.windowSize <= window_limit(frame.decoded_size);
}

// One frame, through the decoder's piece: zstd checks its checksum and
// content size; here it must fill its input range and decode to its size.
static bool decode_frame(decoder& d, const table_frame& frame, uint32_t& files_known)
{
    ZSTD_DCtx_reset(d.context, ZSTD_reset_session_only);
    ZSTD_inBuffer input = {d.input, 0, 0};
    uint64_t taken = 0;  // of the frame's compressed bytes
    uint64_t position = frame.stream_offset;
    uint64_t end = frame.stream_offset + frame.decoded_size;
    uint32_t index = record_at(position);
    for (;;) {
        if (unpacking_stopping())
            return false;
        if (input.pos == input.size && taken < frame.compressed_size) {
            if (!next_input(d, input, frame.input_offset + taken, frame.compressed_size - taken))
                break;
            if (taken == 0 && !window_fits(input, frame))
                break;
            taken += input.size;
        }
        bool input_left = taken < frame.compressed_size;
        ZSTD_outBuffer output = {d.piece, decoded_piece_size, 0};
        size_t left = ZSTD_decompressStream(d.context, &output, &input);
        if (ZSTD_isError(left) || output.pos > end - position)
            break;
        if (!deliver(d.piece, output.pos, position, index, files_known))
            return false;
        position += output.pos;
        if (left == 0) {
            if (input.pos == input.size && !input_left && position == end)
                return true;
            break;
        }
        // Cut short: the input is used up and the decoder wants more.
        if (input.pos == input.size && !input_left && output.pos < output.size)
            break;
    }
    fail_unpacking(unpack_failure::bad_data);
    return false;
}

static void decode_claimed_frames(decoder& d)
{
    uint32_t files_known = 0;
    for (;;) {
        uint32_t frame = pool.next_frame.fetch_add(1);
        if (frame >= table.frame_count || unpacking_stopping())
            return;
        if (!decode_frame(d, table.frames[frame], files_known))
            return;
    }
}

static DWORD WINAPI decoder_thread(void* self)
{
    decode_claimed_frames(*static_cast<decoder*>(self));
    return 0;
}

static unsigned usable_cores()
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        return 1;
    unsigned cores = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1)
        ++cores;
    return std::max(cores, 1u);
}

// What one decoder needs, from the largest frame the table lists.
static void size_decoders()
{
    uint64_t largest = 0;
    for (uint32_t i = 0; i < table.frame_count; ++i)
        largest = std::max(largest, table.frames[i].decoded_size);
    pool.window = static_cast<size_t>(window_limit(largest));
    pool.context_size = decoder_memory::context_size(pool.window);
}

static unsigned wanted_decoders()
{
    return decoder_memory::decoders(pool.window, usable_cores(), table.frame_count);
}

static void free_decoder(decoder& d)
{
    free(d.memory);
}

// False when the memory is not there: the unpacking then runs on fewer decoders.
static bool make_decoder(decoder& d)
{
    d.memory = malloc(pool.context_size + decoded_piece_size + input_piece_size);
    d.thread = nullptr;
    if (d.memory == nullptr)
        return false;
    d.piece = static_cast<unsigned char*>(d.memory) + pool.context_size;
    d.input = d.piece + decoded_piece_size;
    d.context = ZSTD_initStaticDCtx(d.memory, pool.context_size);
    if (d.context != nullptr && !ZSTD_isError(ZSTD_DCtx_setMaxWindowSize(d.context, pool.window)))
        return true;
    free_decoder(d);
    return false;
}

// The calling thread is decoder 0; the others start at once, each writing
// once its record's file is there.
static void start_decoders()
{
    size_decoders();
    if (!make_decoder(pool.decoders[0]))
        fatal_error(message_no_memory);
    open_attached_data_file({table.input, table.input_length}, pool.decoders[0].input, input_piece_size,
                            pool.source);
    pool.decoder_count = 1;
    for (unsigned wanted = wanted_decoders(); pool.decoder_count < wanted; ++pool.decoder_count) {
        decoder& d = pool.decoders[pool.decoder_count];
        if (!make_decoder(d))
            break;
        d.thread = CreateThread(nullptr, decoder_stack_size, decoder_thread, &d,
                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (d.thread == nullptr) {
            free_decoder(d);
            break;
        }
    }
}

static void stop_decoders()
{
    HANDLE threads[max_decoders];
    unsigned count = 0;
    for (unsigned i = 1; i < pool.decoder_count; ++i)
        threads[count++] = pool.decoders[i].thread;
    if (count > 0)
        WaitForMultipleObjects(count, threads, TRUE, INFINITE);
    for (unsigned i = 0; i < pool.decoder_count; ++i) {
        if (pool.decoders[i].thread != nullptr)
            CloseHandle(pool.decoders[i].thread);
        free_decoder(pool.decoders[i]);
    }
    close_attached_data_file(pool.source);
    pool.decoder_count = 0;
}

unpack_failure decode_frames_on_every_core(entry_wanted_function wanted, DWORD& write_error)
{
    pool.failure = unpack_failure::none;
    pool.next_frame = 0;
    start_decoders();
    start_making_entry_files(wanted);
    decode_claimed_frames(pool.decoders[0]);
    stop_decoders();
    finish_entry_files();
    write_error = pool.write_error;
    if (pool.failure == unpack_failure::none && unpacking_interrupted())
        return unpack_failure::interrupted;
    return pool.failure;
}
