// Decoding the data frames of an entry table on up to one thread per core,
// each through a small buffer, writing each range of content at its offset.
#include "payload/entry_table.h"

#include "cleanup/cleanup.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_estimateDStreamSize: what a decoder's context allocates
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

// Decoded bytes are handed on in pieces of this size: never a whole frame.
// A piece is some 260 positional writes per 100 MB. Under Wine 8.0 each write
// with an OVERLAPPED also asks the server for a completion; pieces of 384 KiB
// decoded the corpus some 25 ms faster than pieces of 128 KiB. The window,
// not the pieces, decides most of a decoder's memory.
inline constexpr size_t decoded_piece_size = 384 * 1024;
// Compressed input is read from the executable's file into a piece of this
// size: measured cheaper than reading the mapped image, whose pages fault.
inline constexpr size_t input_piece_size = 128 * 1024;
// Decoders' buffers together stay within this, so that the parent unpacks in
// a few MiB on any number of cores: three decoders of the packer's frames
// (windows of 1 MiB, 2 MiB a decoder with zstd's buffers and the pieces),
// two of 2 MiB windows, one of larger ones. One decoder always runs. A
// thread's own memory comes on top: about 1 MiB under Wine 8.0 (what an idle
// thread costs there), a few pages on Windows.
inline constexpr uint64_t decoder_memory_budget = 6u << 20;
inline constexpr unsigned max_decoders = 16;
// zstd keeps its tables in its context: a decoder needs little stack.
inline constexpr SIZE_T decoder_stack_size = 256 * 1024;

struct decoder {
    ZSTD_DCtx* context;
    unsigned char* piece;
    unsigned char* input;
    HANDLE thread;
};

static struct {
    attached_data_file source;  // the table's input in the file, or no handle: the mapped bytes
    decoder decoders[max_decoders];
    unsigned decoder_count;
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
    if (WriteFile(file, bytes, static_cast<DWORD>(count), &written, whole_file ? nullptr : &at))
        return true;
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

static unsigned wanted_decoders()
{
    uint64_t per_decoder = ZSTD_estimateDStreamSize(size_t{1} << table.window_log) + decoded_piece_size + input_piece_size;
    uint64_t affordable = std::max<uint64_t>(decoder_memory_budget / per_decoder, 1);
    return static_cast<unsigned>(std::min<uint64_t>({usable_cores(), max_decoders, table.frame_count, affordable}));
}

static void free_decoder(decoder& d)
{
    ZSTD_freeDCtx(d.context);
    free(d.piece);
    free(d.input);
}

// A decoder accepts no window above the table's, which bounds its memory.
static bool make_decoder(decoder& d)
{
    d.context = ZSTD_createDCtx();
    d.piece = static_cast<unsigned char*>(malloc(decoded_piece_size));
    d.input = static_cast<unsigned char*>(malloc(input_piece_size));
    d.thread = nullptr;
    if (d.context != nullptr && d.piece != nullptr && d.input != nullptr
        && !ZSTD_isError(ZSTD_DCtx_setParameter(d.context, ZSTD_d_windowLogMax, table.window_log)))
        return true;
    free_decoder(d);
    return false;
}

// The calling thread is decoder 0; the others start at once, each writing
// once its record's file is there.
static void start_decoders()
{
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
