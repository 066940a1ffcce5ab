// One buffer, filled from the file when a peek wants more than it holds.
#include "data/region_reader.h"

#include <algorithm>
#include <cstring>

namespace zorvex {

// Keeps the bytes at position_ in one buffer that peek refills and consume moves past. A capacity
// of 0 is raised to 1, so that a peek can still show something.
RegionReader::RegionReader(FileReader& file, FileRegion region, std::size_t capacity)
    : file_(file), region_(region), buffer_(std::max<std::size_t>(capacity, 1)) {}

std::span<const unsigned char> RegionReader::peek(std::size_t wanted) {
    wanted = static_cast<std::size_t>(std::min<std::uint64_t>({wanted, buffer_.size(), remaining()}));
    // Unread bytes slide to the front and the read continues behind them: with 3 left in a buffer
    // of 16, up to 13 more come from position_ + 3.
    if (end_ - start_ < wanted) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, remaining() - end_));
        end_ += file_.read_some(region_.offset + position_ + end_, buffer_.data() + end_, room);
    }
    return {buffer_.data() + start_, std::min(wanted, end_ - start_)};
}

void RegionReader::consume(std::uint64_t count) {
    count = std::min(count, remaining());
    if (count <= end_ - start_) {
        start_ += static_cast<std::size_t>(count);
    } else {
        // Skipping past the buffered bytes drops them; the next peek reads at the new position.
        start_ = end_ = 0;
    }
    position_ += count;
}

}  // namespace zorvex
