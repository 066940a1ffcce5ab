// Cuts the entry stream into frames of options.frame_size decoded bytes (the
// last one shorter) and compresses up to one frame per thread at a time; the
// frames are written in stream order.
#include "data/framed_compressor.h"

#include <algorithm>
#include <thread>

#include "base/errors.h"

namespace zorvex {

FramedCompressor::FramedCompressor(const CompressionOptions& options, std::uint64_t content_size, ByteSink& out,
                                   ZstdCompressor::ProgressHook progress)
    : options_(options), out_(out), progress_(std::move(progress)), left_(content_size) {
    if (options.frame_size == 0 || content_size <= options.frame_size) {
        one_frame_.emplace(options, content_size, out, progress_);
        window_log_ = one_frame_->window_log();
        decoded_sizes_ = {content_size};
        return;
    }
    for (std::uint64_t left = content_size; left > 0; left -= std::min(left, options.frame_size))
        decoded_sizes_.push_back(std::min(left, options.frame_size));
    threads_ = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    window_log_ = frame_window_log(options, options.frame_size);
    start_frame();
}

void FramedCompressor::start_frame() {
    frame_target_ = static_cast<std::size_t>(std::min(left_, options_.frame_size));
    left_ -= frame_target_;
    filling_.clear();
    filling_.reserve(frame_target_);
}

void FramedCompressor::write_oldest_frame() {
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
    in_flight_.push_back(std::async(std::launch::async, [options = options_, frame = std::move(filling_)] {
        return compress_frame(options, frame.data(), frame.size());
    }));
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
