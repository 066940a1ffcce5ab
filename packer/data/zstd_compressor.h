// One zstd frame written through libzstd's streaming API, with the settings
// the launcher's decoder accepts (window at most 2^27, no dictionary).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/byte_sink.h"

struct ZSTD_CCtx_s;

namespace zorvex {

// The frame size that follows the stream's size (framed_compressor.h).
inline constexpr std::uint64_t automatic_frame_size = ~std::uint64_t{0};

// Framed data keeps windows of at most 2^23 bytes, level 19's own, unless
// asked for more (--window-log, --long): the window costs most. On the bench
// corpus at level 19 (one frame: 20,011,544 B), two frames of 2^23 windows
// are 0.13 % larger, the previous release's 8 MiB frames of 2^20 windows
// 18.7 %. Two decoders of 2^23 windows fit the launcher's memory budget
// (payload/decoder_memory.h).
inline constexpr int framed_window_log = 23;

struct CompressionOptions {
    int level = 19;
    unsigned threads = 0;        // worker threads; 0 means one per hardware thread
    bool long_distance = false;  // long-distance matching, with the largest allowed window
    bool checksum = true;        // content checksum in the frame
    // Decoded bytes per frame; 0 writes the whole entry stream as one frame.
    std::uint64_t frame_size = automatic_frame_size;
    // The window of every frame, 2^window_log bytes; 0 is the level's own
    // (for framed data within framed_window_log, unless long_distance).
    int window_log = 0;
};

int min_compression_level();
int max_compression_level();

// The window log for a frame of `content_size` bytes: the one asked for, or
// the level's choice, for framed data within framed_window_log (long-distance
// matching: the launcher's limit); zstd shrinks it to what the content needs.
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
