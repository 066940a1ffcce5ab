// Offset-addressed reads of one input file, failing with the file's name.
// The file is one an interrupt closes, so each read holds interrupts off.
#include "platform/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/text.h"
#include "platform/interrupts.h"
#include "platform/platform.h"

namespace zorvex {

namespace {

std::string system_error_text(int error, const char* otherwise) { return error ? std::strerror(error) : otherwise; }

}  // namespace

FileReader::FileReader(const std::filesystem::path& path) : path_(path) {
    const auto held = hold_interrupts();
    errno = 0;
    file_ = open_file(path, "rb");
    if (!file_) throw InputError(quote(path) + ": cannot open: " + system_error_text(errno, "unknown error"));
    close_on_interrupt(file_);
    const std::optional<std::uint64_t> size = open_file_size(file_);
    if (!size) {
        forget_open_file(file_);
        std::fclose(file_);
        throw InputError(quote(path) + ": cannot determine its size");
    }
    size_ = *size;
}

FileReader::~FileReader() {
    const auto held = hold_interrupts();
    forget_open_file(file_);
    std::fclose(file_);
}

std::size_t FileReader::read_some(std::uint64_t offset, unsigned char* buffer, std::size_t length) {
    if (length == 0) return 0;  // `buffer` may then be null, which memcpy and fread do not take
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
    const auto held = hold_interrupts();
    errno = 0;
    std::size_t got = 0;
    if (seek_file(file_, offset)) got = std::fread(buffer, 1, length, file_);
    if (got < length && offset + got < size_) {
        throw InputError(quote(path_) + ": read failed at offset " + std::to_string(offset + got) + ": " +
                         system_error_text(errno, "I/O error"));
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
