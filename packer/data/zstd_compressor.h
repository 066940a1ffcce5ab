// One zstd frame written through libzstd's streaming API, with the settings
// the launcher's decoder accepts (window at most 2^27, no dictionary).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/byte_sink.h"

struct ZSTD_CCtx_s;

namespace zorvex {

// Frames of 8 MiB: 0.35 % above frames of 24 MiB at level 19 on the bench
// corpus with 1 MiB windows (4 MiB frames: 1.2 %), and 13 frames from its
// 100 MB of entry stream, which two or three decoders share evenly (of 5
// frames, one decoder would decode the last alone). BENCH_FRAME_SIZES in
// bench/run measures the trade.
inline constexpr std::uint64_t default_frame_size = std::uint64_t{8} << 20;

// Framed data (an entry table and its frames) keeps windows of at most
// 2^20 bytes unless long-distance matching is asked for: the launcher runs a
// decoder per core, each holding one window, within a few MiB, and every
// page of a window is a page fault the first time. On the bench corpus
// (one frame at level 19's own 2^23: 20,011,538 B), 24 MiB frames with
// windows of 2^22 are 4.7 % larger, 2^21 13.7 %, 2^20 18.3 %; the parent's
// peak memory on two cores under Wine 8.0 (two decoders, the thread each
// costs there, the session watcher's window) is 12.9, 8.5 and 6.5 MiB.
inline constexpr int framed_window_log = 20;

struct CompressionOptions {
    int level = 19;
    unsigned threads = 0;        // worker threads; 0 means one per hardware thread
    bool long_distance = false;  // long-distance matching, with the largest allowed window
    bool checksum = true;        // content checksum in the frame
    // Decoded bytes per frame; 0 writes the whole entry stream as one frame.
    std::uint64_t frame_size = default_frame_size;
};

int min_compression_level();
int max_compression_level();

// The window log for a frame of `content_size` bytes: the level's choice,
// within the launcher's limit and, for framed data, framed_window_log.
int frame_window_log(const CompressionOptions& options, std::uint64_t content_size);

// One whole frame, compressed on the calling thread; the same bytes whatever
// the thread count.
std::vector<unsigned char> compress_frame(const CompressionOptions& options, const unsigned char* data,
                                          std::size_t size);

class ZstdCompressor {
public:
    // Input bytes compressed so far, reported after each step of zstd's work
    // (with worker threads, reading runs ahead of compressing).
    using ProgressHook = std::function<void(std::uint64_t compressed_input)>;

    // Starts a frame that will hold exactly `content_size` bytes; the size is
    // recorded in the frame header and lets zstd fit the window to the input.
    ZstdCompressor(const CompressionOptions& options, std::uint64_t content_size, ByteSink& out,
                   ProgressHook progress = {});
    ~ZstdCompressor();

    void write(const unsigned char* data, std::size_t size);
    void finish();

    // The window log requested from zstd (it may shrink it further for small input).
    int window_log() const { return window_log_; }

private:
    void compress(const unsigned char* data, std::size_t size, int end_directive);

    ZSTD_CCtx_s* context_;
    ByteSink& out_;
    ProgressHook progress_;
    std::vector<unsigned char> buffer_;
    int window_log_ = 0;
};

}  // namespace zorvex
