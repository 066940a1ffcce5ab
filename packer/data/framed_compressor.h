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

// The frames when none are asked for: as few as keep every decoder of a start
// busy, so that the output stays within about 1 % of one frame's.
// - Two decoders: the launcher's memory budget affords two of the 8 MiB
//   windows of level 19, and a start on one core has one, which any count
//   suits. The frames come in multiples of two, of even sizes.
// - Frames of at least 16 MiB, two windows: each frame loses the matches
//   into the frames before it. On the bench corpus at level 19 with 2^23
//   windows, against one frame: 2 frames +0.13 %, 4 +1.07 %, 6 +4.0 %,
//   8 +4.2 %; its first 10 MB in 2 frames +3.9 %, so they stay one.
// - Frames of at most 64 MiB, which bounds what the packer holds (a frame
//   per thread and the one being filled).
inline constexpr std::uint64_t decoders_per_start = 2;
inline constexpr std::uint64_t min_frame_size = std::uint64_t{16} << 20;
inline constexpr std::uint64_t max_frame_size = std::uint64_t{64} << 20;

// The decoded size of each frame of a stream of `stream_size` bytes: the
// whole stream below two frames of min_frame_size.
std::uint64_t frame_size_for(std::uint64_t stream_size);

class FramedCompressor {
public:
    // `content_size` bytes in all; a stream that fits one frame, or
    // options.frame_size 0, is written as one frame by ZstdCompressor.
    FramedCompressor(const CompressionOptions& options, std::uint64_t content_size, ByteSink& out,
                     ZstdCompressor::ProgressHook progress = {});

    void write(const unsigned char* data, std::size_t size);
    void finish();
    // Whether the data gets an entry table: not when one frame was asked for.
    bool framed() const { return options_.frame_size != 0; }
    // No frame asks for a larger window than 2^window_log().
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
