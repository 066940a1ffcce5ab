// The reader of the attached data: hands out the entry stream in exact byte
// counts through a fixed 128 KiB output window.
#include "payload/payload.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

static struct {
    ZSTD_DCtx* context;
    ZSTD_inBuffer input;
    ZSTD_outBuffer output;  // size: bytes the last call produced; pos: bytes handed out
    size_t frame_hint;      // the last call's result: 0 once its frame is complete and verified
} attached_data_stream;

void attached_data_open(const unsigned char* bytes, uint64_t length)
{
    void* window = malloc(output_window_size);
    if (window == nullptr)
        fatal_error(message_no_memory);
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr)
        fatal_error(message_no_memory);
    attached_data_stream.context = context;
    attached_data_stream.input = {bytes, static_cast<size_t>(length), 0};
    attached_data_stream.output = {window, 0, 0};
    attached_data_stream.frame_hint = 1;
}

// One decoding call into the emptied output window; true when it filled the
// whole window. Damaged data ends the process.
static bool decode_into_window()
{
    auto& stream = attached_data_stream;
    stream.output.size = output_window_size;
    stream.output.pos = 0;
    size_t result = ZSTD_decompressStream(stream.context, &stream.output, &stream.input);
    if (ZSTD_isError(result))
        fatal_error(message_bad_data);
    bool filled = stream.output.pos == output_window_size;
    stream.output.size = stream.output.pos;
    stream.output.pos = 0;
    stream.frame_hint = result;
    return filled;
}

// Refills the empty output window; ends the process when the data is damaged
// or used up while bytes are still wanted. A call that filled the whole window
// may have left output in the decoder after consuming all of its input, so it
// is followed by another call. (The decoder keeps back the last byte of a frame
// until the frame's output is all out, so between requests the input is never
// used up while output is still pending.)
static void refill_output_window(bool& window_filled)
{
    auto& stream = attached_data_stream;
    while (stream.output.pos == stream.output.size) {
        if (stream.input.pos >= stream.input.size && !window_filled)
            fatal_error(message_bad_data);
        window_filled = decode_into_window();
    }
}

void attached_data_read(void* destination, uint64_t count)
{
    auto& output = attached_data_stream.output;
    auto* to = static_cast<unsigned char*>(destination);
    bool window_filled = false;
    while (count > 0) {
        if (output.pos == output.size)
            refill_output_window(window_filled);
        size_t available = output.size - output.pos;
        size_t taken = static_cast<size_t>(std::min<uint64_t>(count, available));
        memcpy(to, static_cast<const unsigned char*>(output.dst) + output.pos, taken);
        output.pos += taken;
        to += taken;
        count -= taken;
    }
}

// After the end marker: decodes the rest of the frame that holds it, so that
// the decoder checks the frame's end and its checksum. A frame cut short, a
// checksum that fails, or any byte after the end marker means damaged data,
// which is never taken for a shorter file set. Later frames stay unread.
void attached_data_finish_frame()
{
    auto& stream = attached_data_stream;
    if (stream.output.pos != stream.output.size)
        fatal_error(message_bad_data);
    while (stream.frame_hint != 0) {
        // With the frame unfinished and no input left, the frame was cut short.
        if (stream.input.pos >= stream.input.size)
            fatal_error(message_bad_data);
        decode_into_window();
        if (stream.output.size != 0)
            fatal_error(message_bad_data);
    }
}

void attached_data_open_on_every_core(const unsigned char* bytes, uint64_t length)
{
    if (!entry_table_open(bytes, length))
        attached_data_open(bytes, length);
}

void attached_data_close()
{
    ZSTD_freeDCtx(attached_data_stream.context);
    free(attached_data_stream.output.dst);
    attached_data_stream = {};
}
