// The entry stream as independent zstd frames of a bounded decoded size,
// compressed side by side, so that the launcher can decode them side by side.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <optional>
#include <vector>

#include "base/byte_sink.h"
#include "data/zstd_compressor.h"

namespace zorvex {

class FramedCompressor {
public:
    // `content_size` bytes in all; a stream that fits one frame, or
    // options.frame_size 0, is written as one frame by ZstdCompressor.
    FramedCompressor(const CompressionOptions& options, std::uint64_t content_size, ByteSink& out,
                     ZstdCompressor::ProgressHook progress = {});

    void write(const unsigned char* data, std::size_t size);
    void finish();
    int window_log() const { return window_log_; }
    // The decoded size of each frame, known from the start, and after
    // finish() the compressed size of each.
    const std::vector<std::uint64_t>& decoded_sizes() const { return decoded_sizes_; }
    const std::vector<std::uint64_t>& compressed_sizes() const { return compressed_sizes_; }

private:
    void start_frame();
    void submit_frame();
    void write_oldest_frame();

    CompressionOptions options_;
    ByteSink& out_;
    ZstdCompressor::ProgressHook progress_;
    std::optional<ZstdCompressor> one_frame_;
    std::uint64_t left_;          // stream bytes not yet taken into a frame
    std::vector<unsigned char> filling_;
    std::size_t frame_target_ = 0;  // the size of the frame being filled
    std::deque<std::future<std::vector<unsigned char>>> in_flight_;
    unsigned threads_ = 1;
    std::uint64_t compressed_input_ = 0;
    int window_log_ = 0;
    std::optional<std::uint64_t> one_frame_start_;
    std::vector<std::uint64_t> decoded_sizes_;
    std::vector<std::uint64_t> compressed_sizes_;
};

}  // namespace zorvex
