// What a start's frame decoders need: the window a frame may ask for, the
// memory of one decoder and how many the budget affords. Compiled into the
// launcher (frame_decoders.cpp) and into zorvex-pack, whose inspect reports it.
#pragma once

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_estimateDStreamSize: a static context's size
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace decoder_memory {

// Decoded bytes are handed on in pieces of this size: never a whole frame.
// A piece is some 260 positional writes per 100 MB. Under Wine 8.0 each write
// with an OVERLAPPED also asks the server for a completion; pieces of 384 KiB
// decoded the corpus some 25 ms faster than pieces of 128 KiB. The window,
// not the pieces, decides most of a decoder's memory.
inline constexpr size_t decoded_piece_size = 384 * 1024;
// Compressed input is read from the executable's file into a piece of this
// size: measured cheaper than reading the mapped image, whose pages fault.
inline constexpr size_t input_piece_size = 128 * 1024;
// Decoders' memory together stays within this, so that the parent unpacks in
// a bounded amount on any number of cores: two decoders of the packer's 8 MiB
// windows (9.0 MiB a decoder with zstd's buffers and the pieces), four of
// 4 MiB, ten of the 1 MiB windows of older packers. One decoder always runs.
// A thread's own memory comes on top: about 1 MiB under Wine 8.0 (what an
// idle thread costs there), a few pages on Windows.
inline constexpr uint64_t budget = 20u << 20;
inline constexpr unsigned max_decoders = 16;

// The largest window a frame of `decoded_size` bytes may ask for: within the
// table's 2^window_log, and no more than its content needs (zstd fits a
// frame's window to its content so, and never below 1 KiB).
inline uint64_t window_limit(uint32_t window_log, uint64_t decoded_size)
{
    uint64_t table_window = uint64_t{1} << window_log, needed = 1024;
    while (needed < decoded_size && needed < table_window)
        needed <<= 1;
    return std::min(needed, table_window);
}

// zstd's static context for frames up to `window` bytes, rounded up to
// 64 KiB: the same figure from every compiler's build of zstd, whose context
// differs by a few bytes between them.
inline size_t context_size(uint64_t window)
{
    return (ZSTD_estimateDStreamSize(static_cast<size_t>(window)) + 0xFFFF) & ~size_t{0xFFFF};
}

// The context, then the two pieces.
inline uint64_t per_decoder(uint64_t window)
{
    return context_size(window) + decoded_piece_size + input_piece_size;
}

// Decoders for `cores` cores and `frames` frames.
inline unsigned decoders(uint64_t window, unsigned cores, uint64_t frames)
{
    uint64_t affordable = std::max<uint64_t>(budget / per_decoder(window), 1);
    return static_cast<unsigned>(std::min<uint64_t>({cores, max_decoders, frames, affordable}));
}

}  // namespace decoder_memory
