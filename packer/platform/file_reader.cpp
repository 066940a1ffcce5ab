// Offset-addressed reads of one input file, failing with the file's name.
#include "platform/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/text.h"

namespace zorvex {

FileReader::FileReader(const std::filesystem::path& path) : path_(path) {
    errno = 0;
    stream_.open(path, std::ios::binary);
    if (!stream_) {
        const int error = errno;
        throw InputError(quote(path) + ": cannot open: " + (error ? std::strerror(error) : "unknown error"));
    }
    stream_.seekg(0, std::ios::end);
    const auto end = stream_.tellg();
    if (end < 0) throw InputError(quote(path) + ": cannot determine its size");
    size_ = static_cast<std::uint64_t>(end);
}

std::size_t FileReader::read_some(std::uint64_t offset, unsigned char* buffer, std::size_t length) {
    // Small reads in the first 4 KiB (headers) come from one read of it all;
    // others, such as an entry's content streamed in large pieces, go to the file.
    constexpr std::uint64_t head_size = 4096;
    if (offset < head_size && length <= head_size - offset && length < head_size) {
        if (head_.empty() && size_ > 0) {
            head_.resize(static_cast<std::size_t>(std::min(size_, head_size)));
            read_from_file(0, head_.data(), head_.size());
        }
        if (offset >= head_.size()) return 0;
        const std::size_t got = std::min<std::size_t>(length, head_.size() - offset);
        std::memcpy(buffer, head_.data() + offset, got);
        return got;
    }
    return read_from_file(offset, buffer, length);
}

std::size_t FileReader::read_from_file(std::uint64_t offset, unsigned char* buffer, std::size_t length) {
    if (offset >= size_ || length == 0) return 0;
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(offset));
    errno = 0;
    stream_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(length));
    const auto got = static_cast<std::size_t>(stream_.gcount());
    if (stream_.bad() || (got < length && offset + got < size_)) {
        const int error = errno;
        throw InputError(quote(path_) + ": read failed at offset " + std::to_string(offset + got) + ": " +
                         (error ? std::strerror(error) : "I/O error"));
    }
    return got;
}

std::vector<unsigned char> FileReader::read_exact(std::uint64_t offset, std::size_t length) {
    std::vector<unsigned char> bytes(length);
    if (offset > size_ || length > size_ - offset) {
        throw InputError(quote(path_) + ": cut short: it ends after " + std::to_string(size_) +
                         " bytes, but its content reaches to offset " + std::to_string(offset + length));
    }
    read_some(offset, bytes.data(), length);
    return bytes;
}

}  // namespace zorvex
