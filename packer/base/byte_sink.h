// Where written bytes go: a file being written, or memory for callers that
// embed the attached data into something else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvex {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Throws OutputError when the bytes cannot be stored.
    virtual void write(const unsigned char* data, std::size_t size) = 0;
    virtual std::uint64_t bytes_written() const = 0;
    // Writes `size` bytes at `offset` (counted as bytes_written counts) over
    // zeros written there before: a table filled in once what follows is known.
    virtual void overwrite(std::uint64_t offset, const unsigned char* data, std::size_t size) = 0;
};

}  // namespace zorvex
