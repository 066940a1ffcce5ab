// Offset-addressed reads of one input file, failing with the file's name.
// The file is one an interrupt closes, so each read holds interrupts off.
#include "platform/file_reader.h"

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
