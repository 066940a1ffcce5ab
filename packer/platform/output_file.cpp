// Temporary-file-then-rename output, so that an interrupted or failed run
// never leaves a truncated file under the destination name.
#include "platform/output_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "base/errors.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "base/text.h"

namespace zorvex {

AtomicOutputFile::AtomicOutputFile(std::filesystem::path destination) : destination_(std::move(destination)) {
    // A random suffix keeps concurrent runs, and leftovers of killed ones, apart;
    // "x" refuses to reuse an existing file.
    std::random_device random;
    for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
        temporary_ = destination_;
        temporary_ += ".";
        temporary_ += std::to_string(random() % 1000000000);
        temporary_ += ".tmp";
        const auto held = hold_interrupts();
        errno = 0;
        file_ = open_file(temporary_, "wbx");
        if (file_) remove_on_interrupt(temporary_);
        else if (errno != EEXIST) break;
    }
    if (!file_) fail("cannot create temporary file " + quote(temporary_), errno);
}

AtomicOutputFile::~AtomicOutputFile() {
    if (file_) std::fclose(file_);
    if (!committed_) {
        const auto held = hold_interrupts();
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        forget_on_interrupt(temporary_);
    }
}

void AtomicOutputFile::write(const unsigned char* data, std::size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) fail("write failed", errno);
    bytes_written_ += size;
}

void AtomicOutputFile::overwrite(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    if (offset > bytes_written_ || size > bytes_written_ - offset || offset + size > static_cast<std::uint64_t>(LONG_MAX)) {
        throw std::logic_error("overwrite outside the written part or the first 2 GiB");
    }
    errno = 0;
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 || std::fwrite(data, 1, size, file_) != size ||
        std::fseek(file_, 0, SEEK_END) != 0) {
        fail("write failed", errno);
    }
}

void AtomicOutputFile::commit() {
    errno = 0;
    if (std::fflush(file_) != 0) fail("write failed", errno);
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) fail("write failed", errno);

    const auto held = hold_interrupts();
    std::error_code error;
    std::filesystem::rename(temporary_, destination_, error);
    if (!error) forget_on_interrupt(temporary_);
    if (error) {
        throw OutputError(quote(destination_) + ": cannot replace it with the finished output: " + error.message());
    }
    committed_ = true;
}

void AtomicOutputFile::fail(const std::string& what, int error) const {
    throw OutputError(quote(destination_) + ": " + what + ": " + (error ? std::strerror(error) : "I/O error"));
}

}  // namespace zorvex
