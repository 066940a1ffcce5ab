// The one decompressing reader of the attached data: hands out the entry
// stream in exact byte counts through a fixed 128 KiB output window.
#include "payload/payload.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

static struct {
    ZSTD_DCtx* context;
    ZSTD_inBuffer input;
    ZSTD_outBuffer output;  // size: bytes the last call produced; pos: bytes handed out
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
        stream.output.size = output_window_size;
        stream.output.pos = 0;
        size_t result = ZSTD_decompressStream(stream.context, &stream.output, &stream.input);
        window_filled = stream.output.pos == output_window_size;
        if (ZSTD_isError(result))
            fatal_error(message_bad_data);
        stream.output.size = stream.output.pos;
        stream.output.pos = 0;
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

void attached_data_close()
{
    ZSTD_freeDCtx(attached_data_stream.context);
    free(attached_data_stream.output.dst);
    attached_data_stream = {};
}
