// Temporary-file-then-rename output, so that an interrupted or failed run
// never leaves a truncated file under the destination name.
#include "platform/output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "base/errors.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "base/text.h"

namespace zorvex {

// Runs twice for one output: in the constructor, before any work, and again in commit() just
// before the rename. It only inspects the destination and its folder, and returns normally when it
// finds nothing to object to.
void refuse_unwritable_output(const std::filesystem::path& destination) {
    if (is_read_only_file(destination)) {
        throw OutputError(quote(destination) + " is read-only, so it is not replaced: make it writable, or choose "
                                               "another output");
    }
    const std::filesystem::path folder = destination.parent_path();
    if (folder.empty()) return;  // the current folder
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        throw OutputError(quote(destination) + ": its folder " + quote(folder) + " does not exist");
    }
    // Any other failure to query the folder, such as a denied permission, is passed over here and
    // left for creating the temporary file or the rename to report.
    if (!error && !std::filesystem::is_directory(status)) {
        throw OutputError(quote(destination) + ": " + quote(folder) + " is not a folder");
    }
}

AtomicOutputFile::AtomicOutputFile(std::filesystem::path destination, NewFileKind kind) : destination_(std::move(destination)) {
    refuse_unwritable_output(destination_);
    // A random suffix keeps concurrent runs, and leftovers of killed ones, apart;
    // "x" refuses to reuse an existing file.
    std::random_device random;
    for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
        // The temporary name extends the destination's own, for example App.exe.48213.tmp, so both
        // lie in one folder and the final rename never has to cross file systems.
        temporary_ = destination_;
        temporary_ += ".";
        temporary_ += std::to_string(random() % 1000000000);
        temporary_ += ".tmp";
        // Taken anew for each attempt and kept until the file is registered, so an interrupt
        // cannot fall between creating the file and recording it for removal.
        const auto held = hold_interrupts();
        errno = 0;
        file_ = create_new_file(temporary_, kind);
        if (file_) {
            remove_on_interrupt(temporary_);
            close_on_interrupt(file_);
        } else if (errno != EEXIST) {
            // Only a name already taken is worth another random number; any other error would
            // recur.
            break;
        }
    }
    if (!file_) fail("cannot create temporary file " + quote(temporary_), errno);
}

// Without a successful commit() the temporary file is removed. It is closed first because Windows
// deletes no open file.
AtomicOutputFile::~AtomicOutputFile() {
    const auto held = hold_interrupts();
    close_file();
    if (!committed_) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        forget_on_interrupt(temporary_);
    }
}

void AtomicOutputFile::write(const unsigned char* data, std::size_t size) {
    const auto held = hold_interrupts();
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) fail("write failed", errno);
    bytes_written_ += size;
}

void AtomicOutputFile::require_written(std::uint64_t offset, std::size_t size) const {
    // The first test keeps the subtraction from wrapping, and subtracting avoids an overflow in
    // offset + size. With 12 bytes written, offset 10 and size 5 fail because 5 > 2.
    if (offset > bytes_written_ || size > bytes_written_ - offset) {
        throw std::logic_error("bytes outside the written part of " + quote(temporary_));
    }
}

void AtomicOutputFile::overwrite(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    require_written(offset, size);
    const auto held = hold_interrupts();
    errno = 0;
    // The last seek returns to the end, so the next write() appends again; bytes_written_ stays as
    // it was because only existing bytes change.
    if (!seek_file(file_, offset) || std::fwrite(data, 1, size, file_) != size || !seek_file(file_, bytes_written_)) {
        fail("write failed", errno);
    }
}

void AtomicOutputFile::read_back(std::uint64_t offset, unsigned char* data, std::size_t size) {
    require_written(offset, size);
    const auto held = hold_interrupts();
    errno = 0;
    // C streams need a flush or a seek between writing and reading, and another seek before
    // writing resumes.
    if (std::fflush(file_) != 0 || !seek_file(file_, offset)) fail("write failed", errno);
    if (std::fread(data, 1, size, file_) != size) fail("reading back failed", errno);
    if (!seek_file(file_, bytes_written_)) fail("write failed", errno);
}

// Callers already hold interrupts off, and the lock is not recursive, so it is not taken here. A
// second call returns 0.
int AtomicOutputFile::close_file() {
    if (!file_) return 0;
    forget_open_file(file_);
    const int closed = std::fclose(file_);
    // Cleared even when fclose fails, since the stream is gone either way and the destructor must
    // not close it again.
    file_ = nullptr;
    return closed;
}

void AtomicOutputFile::commit() {
    const auto held = hold_interrupts();
    errno = 0;
    if (std::fflush(file_) != 0) fail("write failed", errno);
    // Closing can still report a write error, so it comes before the rename; a failure leaves the
    // old destination untouched.
    if (close_file() != 0) fail("write failed", errno);

    refuse_unwritable_output(destination_);  // made read-only while the work ran
    std::error_code error;
    std::filesystem::rename(temporary_, destination_, error);
    if (!error) forget_on_interrupt(temporary_);
    if (error) {
        throw OutputError(quote(destination_) + ": cannot replace it with the finished output: " + error.message());
    }
    // Set last: any earlier throw leaves it false, and the destructor then removes the temporary
    // file.
    committed_ = true;
}

void AtomicOutputFile::fail(const std::string& what, int error) const {
    throw OutputError(quote(destination_) + ": " + what + ": " + (error ? std::strerror(error) : "I/O error"));
}

}  // namespace zorvex
