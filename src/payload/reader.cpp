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
    // Whether the last decoding call filled the whole window: the decoder may
    // then hold more output although it has consumed all its input.
    bool window_filled;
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
    attached_data_stream.window_filled = false;
}

// Refills the empty output window; ends the process when the data is damaged
// or used up while bytes are still wanted.
static void refill_output_window()
{
    auto& stream = attached_data_stream;
    while (stream.output.pos == stream.output.size) {
        if (stream.input.pos >= stream.input.size && !stream.window_filled)
            fatal_error(message_bad_data);
        stream.output.size = output_window_size;
        stream.output.pos = 0;
        size_t result = ZSTD_decompressStream(stream.context, &stream.output, &stream.input);
        stream.window_filled = stream.output.pos == output_window_size;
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
    while (count > 0) {
        if (output.pos == output.size)
            refill_output_window();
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
