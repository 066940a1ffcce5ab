// Cuts the entry stream into frames of options.frame_size decoded bytes (the
// last one shorter) and compresses up to one frame per thread at a time; the
// frames are written in stream order.
#include "data/framed_compressor.h"

#include <algorithm>
#include <bit>
#include <thread>

#include "base/errors.h"

namespace zorvex {
namespace {

// The smallest window that holds `content_size` bytes, as zstd fits a
// frame's window to its pledged content.
int content_window_log(std::uint64_t content_size) {
    // The width of n - 1 is the base-2 logarithm rounded up: 1 MiB gives 20, one byte more gives
    // 21. The inner max keeps a size of 0 from wrapping around.
    return std::max(10, static_cast<int>(std::bit_width(std::max<std::uint64_t>(content_size, 1) - 1)));
}

}  // namespace

std::uint64_t frame_size_for(std::uint64_t stream_size) {
    if (stream_size < decoders_per_start * min_frame_size) return stream_size;
    std::uint64_t frames = decoders_per_start;
    while (stream_size > frames * max_frame_size) frames += decoders_per_start;
    // Rounding up keeps a remainder from becoming an extra frame. 100 MiB becomes two frames of 50
    // MiB; 200 MiB is more than two frames may hold, so it becomes four of 50 MiB.
    return (stream_size + frames - 1) / frames;
}

FramedCompressor::FramedCompressor(const CompressionOptions& options, std::uint64_t content_size, ByteSink& out,
                                   ZstdCompressor::ProgressHook progress)
    : options_(options), out_(out), progress_(std::move(progress)), left_(content_size) {
    if (options_.frame_size == automatic_frame_size) options_.frame_size = frame_size_for(content_size);
    if (options_.frame_size == 0 || content_size <= options_.frame_size) {
        one_frame_.emplace(options_, content_size, out, progress_);
        window_log_ = std::min(one_frame_->window_log(), content_window_log(content_size));
        decoded_sizes_ = {content_size};
        return;
    }
    for (std::uint64_t left = content_size; left > 0; left -= std::min(left, options_.frame_size)) {
        const std::uint64_t size = std::min(left, options_.frame_size);
        decoded_sizes_.push_back(size);
        // The maximum over the frames is kept, because a short last frame may need a smaller
        // window than the ones before it.
        window_log_ = std::max(window_log_, std::min(frame_window_log(options_, size), content_window_log(size)));
    }
    // hardware_concurrency() may return 0, and with no threads submit_frame() would wait for the
    // front of an empty queue.
    threads_ = options_.threads ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
    start_frame();
}

void FramedCompressor::start_frame() {
    frame_target_ = static_cast<std::size_t>(std::min(left_, options_.frame_size));
    left_ -= frame_target_;
    filling_.clear();
    filling_.reserve(frame_target_);
}

void FramedCompressor::write_oldest_frame() {
    // get() waits for this frame and rethrows what its compression threw. Taking the front, even
    // when a later frame is ready first, keeps the output in stream order.
    const std::vector<unsigned char> frame = in_flight_.front().get();
    in_flight_.pop_front();
    out_.write(frame.data(), frame.size());
    compressed_sizes_.push_back(frame.size());
}

void FramedCompressor::write(const unsigned char* data, std::size_t size) {
    if (one_frame_) {
        // Counted from its first byte: an entry table may go before it.
        if (!one_frame_start_) one_frame_start_ = out_.bytes_written();
        return one_frame_->write(data, size);
    }
    while (size > 0) {
        // The target is 0 once the announced bytes are used up; without this check the loop would
        // submit empty frames endlessly.
        if (frame_target_ == 0) throw InternalError("more entry stream bytes than announced");
        const std::size_t taken = std::min(size, frame_target_ - filling_.size());
        filling_.insert(filling_.end(), data, data + taken);
        data += taken;
        size -= taken;
        if (filling_.size() == frame_target_) submit_frame();
    }
}

void FramedCompressor::submit_frame() {
    if (in_flight_.size() == threads_) write_oldest_frame();
    // The task owns its options and the frame's bytes and does not touch this object, so filling
    // can go on while it runs.
    in_flight_.push_back(std::async(std::launch::async, [options = options_, frame = std::move(filling_)] {
        return compress_frame(options, frame.data(), frame.size());
    }));
    // Progress counts bytes handed over for compression, which may still be under way.
    compressed_input_ += frame_target_;
    if (progress_) progress_(compressed_input_);
    filling_ = {};
    frame_target_ = 0;
    if (left_ > 0) start_frame();
}

void FramedCompressor::finish() {
    if (one_frame_) {
        one_frame_->finish();
        compressed_sizes_ = {out_.bytes_written() - one_frame_start_.value_or(out_.bytes_written())};
        return;
    }
    while (!in_flight_.empty()) write_oldest_frame();
}

}  // namespace zorvex
