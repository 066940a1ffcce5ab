// Reading one region of a file front to back through a buffer of fixed size:
// look at the next bytes, then consume them, or skip any number unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/pe_image.h"
#include "platform/file_reader.h"

namespace zorvex {

class RegionReader {
public:
    // `capacity` bounds what one peek shows, and all the reader holds.
    RegionReader(FileReader& file, FileRegion region, std::size_t capacity);

    std::uint64_t position() const { return position_; }  // from the region's start
    std::uint64_t remaining() const { return region_.size - position_; }

    // Up to `wanted` bytes (at most the capacity) at the position, fewer only
    // at the region's end; not consumed.
    std::span<const unsigned char> peek(std::size_t wanted);

    // What the buffer holds at the position; only when it holds nothing, as
    // much as it takes, read first. For a consumer that takes any amount.
    std::span<const unsigned char> peek_buffered() { return peek(end_ > start_ ? end_ - start_ : buffer_.size()); }

    // Moves past `count` bytes (at most remaining()), read or not.
    void consume(std::uint64_t count);

private:
    FileReader& file_;
    FileRegion region_;
    std::vector<unsigned char> buffer_;
    std::uint64_t position_ = 0;
    std::size_t start_ = 0, end_ = 0;  // buffer_[start_, end_) holds the bytes at position_
};

}  // namespace zorvex
