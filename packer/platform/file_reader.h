// Reading a whole input file piece by piece, at any offset, with errors that
// name the file. Used for PE headers, entry contents and inspected data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace zorvex {

class FileReader {
public:
    // Throws InputError when the file cannot be opened.
    explicit FileReader(const std::filesystem::path& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }

    // Up to `length` bytes from `offset`; fewer only at the end of the file.
    std::size_t read_some(std::uint64_t offset, unsigned char* buffer, std::size_t length);

    // Exactly `length` bytes from `offset`; throws InputError past the end.
    std::vector<unsigned char> read_exact(std::uint64_t offset, std::size_t length);

private:
    std::size_t read_from_file(std::uint64_t offset, unsigned char* buffer, std::size_t length);

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;  // closed by an interrupt too
    std::uint64_t size_ = 0;
    // The first 4 KiB, read at the first small read there: a PE image's
    // headers, read in many small pieces, cost one read of the file.
    std::vector<unsigned char> head_;
};

}  // namespace zorvex
