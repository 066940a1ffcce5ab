// An output file that appears complete or not at all: written to a temporary
// file beside the destination and renamed over it only on commit.
#pragma once

#include <cstdio>
#include <filesystem>

#include "base/byte_sink.h"
#include "platform/platform.h"

namespace zorvex {

// Throws OutputError naming `destination` when it could not be put in place:
// it is a read-only file (see is_read_only_file), or its folder is missing.
void refuse_unwritable_output(const std::filesystem::path& destination);

class AtomicOutputFile : public ByteSink {
public:
    // Creates the temporary file, with the mode a program or a data file gets
    // (see create_new_file); throws OutputError naming the destination, as
    // refuse_unwritable_output does.
    explicit AtomicOutputFile(std::filesystem::path destination, NewFileKind kind = NewFileKind::data);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicOutputFile() override;

    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    void write(const unsigned char* data, std::size_t size) override;
    std::uint64_t bytes_written() const override { return bytes_written_; }

    // Writes `size` bytes again at `offset`, within what is written (headers
    // filled in once the rest is known); later writes still go to the end.
    void overwrite(std::uint64_t offset, const unsigned char* data, std::size_t size) override;

    // Reads `size` written bytes at `offset` back into `data`.
    void read_back(std::uint64_t offset, unsigned char* data, std::size_t size);

    // Flushes, closes and renames the temporary file to the destination.
    void commit();

private:
    [[noreturn]] void fail(const std::string& what, int error) const;
    // Throws std::logic_error unless all `size` bytes at `offset` are written.
    void require_written(std::uint64_t offset, std::size_t size) const;
    // With interrupts held off: the file is one an interrupt closes too.
    int close_file();

    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    std::FILE* file_ = nullptr;
    std::uint64_t bytes_written_ = 0;
    bool committed_ = false;
};

}  // namespace zorvex
