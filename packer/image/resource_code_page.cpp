// The resource code page fix-up: walking the resource tree of a linked image,
// overwriting each data entry's CodePage, and computing the checksum again.
//
// windres (binutils 2.40) writes 0 into the CodePage field of every resource
// data entry whatever the script's "#pragma code_page" says, and ld copies it
// through, so the launcher's link is followed by this fix-up. The field is
// not covered by relocations; ld does fill in the PE checksum, which is
// therefore computed again afterwards.
#include "image/resource_code_page.h"

#include <fstream>
#include <vector>

#include "base/errors.h"
#include "platform/file_reader.h"
#include "base/text.h"

namespace zorvex {
namespace {

std::uint32_t u32_at(const std::vector<unsigned char>& bytes, std::size_t at) {
    return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 | std::uint32_t{bytes.at(at + 3)} << 24;
}

std::uint16_t u16_at(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

class ResourceWalker {
public:
    explicit ResourceWalker(FileReader& file) : file_(file) {
        if (file.size() < 0x40 || read(0, 2) != std::vector<unsigned char>{'M', 'Z'}) fail("not a PE image (no MZ header)");
        const std::uint32_t pe = u32_at(read(0x3C, 4), 0);
        checksum_offset_ = std::uint64_t{pe} + 24 + 64;
        if (read(pe, 4) != std::vector<unsigned char>{'P', 'E', 0, 0}) fail("no PE signature");
        const auto coff = read(pe + 4, 20);
        const std::uint16_t section_count = u16_at(coff, 2), optional_size = u16_at(coff, 16);
        const auto optional = read(pe + 24, optional_size);
        if (optional_size < 112 + 3 * 8 || u16_at(optional, 0) != 0x20B) fail("not a PE32+ image with a resource directory entry");
        resource_rva_ = u32_at(optional, 112 + 2 * 8);
        if (resource_rva_ == 0) fail("no resource directory");
        const auto table = read(pe + 24 + optional_size, std::size_t{section_count} * 40);
        for (std::size_t at = 0; at < table.size(); at += 40) {
            sections_.push_back({u32_at(table, at + 12), u32_at(table, at + 16), u32_at(table, at + 20)});
        }
    }

    // File offsets of the CodePage fields of all data entries under the directory at `offset`.
    void collect(std::uint32_t offset, int depth, std::vector<std::uint64_t>& fields) {
        if (depth > 3) fail("resource directory nested deeper than type, name and language");
        const auto header = read_rva(resource_rva_ + offset, 16);
        const std::size_t count = std::size_t{u16_at(header, 12)} + u16_at(header, 14);
        const auto entries = read_rva(resource_rva_ + offset + 16, static_cast<std::uint32_t>(count * 8));
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t target = u32_at(entries, i * 8 + 4);
            if (target & 0x80000000u) {
                collect(target & 0x7FFFFFFFu, depth + 1, fields);
            } else {
                fields.push_back(file_offset(resource_rva_ + target + 8, 4));
            }
        }
    }

    std::uint64_t checksum_offset() const { return checksum_offset_; }

private:
    struct Section {
        std::uint32_t rva, raw_size, raw_offset;
    };

    [[noreturn]] void fail(const std::string& what) const {
        throw InputError(quote(file_.path()) + ": cannot set resource code pages: " + what);
    }

    std::vector<unsigned char> read(std::uint64_t offset, std::size_t length) {
        return file_.read_exact(offset, length);
    }

    std::uint64_t file_offset(std::uint32_t rva, std::uint32_t length) const {
        for (const Section& section : sections_) {
            if (rva >= section.rva && std::uint64_t{rva} + length <= std::uint64_t{section.rva} + section.raw_size) {
                return std::uint64_t{section.raw_offset} + (rva - section.rva);
            }
        }
        fail("resource directory points outside the sections");
    }

    std::vector<unsigned char> read_rva(std::uint32_t rva, std::uint32_t length) {
        return read(file_offset(rva, length), length);
    }

    FileReader& file_;
    std::uint64_t checksum_offset_ = 0;
    std::uint32_t resource_rva_ = 0;
    std::vector<Section> sections_;
};

void put_u32(std::fstream& out, std::uint64_t offset, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes, sizeof bytes);
}

// The PE image checksum: 16-bit one's-complement-style sum of the whole file
// with the checksum field taken as zero, plus the file's length.
std::uint32_t image_checksum(FileReader& file, std::uint64_t checksum_offset) {
    std::vector<unsigned char> buffer(1 << 20);  // even, so words never straddle two reads
    std::uint64_t sum = 0;
    for (std::uint64_t offset = 0; offset < file.size();) {
        const std::size_t got = file.read_some(offset, buffer.data(), buffer.size());
        for (std::size_t i = 0; i < got; i += 2) {
            const std::uint64_t at = offset + i;
            if (at >= checksum_offset && at < checksum_offset + 4) continue;
            sum += buffer[i] | (i + 1 < got ? buffer[i + 1] << 8 : 0);
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        offset += got;
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + file.size());
}

}  // namespace

int set_resource_code_pages(const std::filesystem::path& image, std::uint32_t code_page) {
    std::vector<std::uint64_t> fields;
    std::uint64_t checksum_offset = 0;
    {
        FileReader file(image);
        ResourceWalker walker(file);
        walker.collect(0, 1, fields);
        checksum_offset = walker.checksum_offset();
    }
    {
        std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
        for (const std::uint64_t field : fields) put_u32(out, field, code_page);
        out.close();
        if (!out) throw OutputError(quote(image) + ": cannot write the resource code pages");
    }
    FileReader file(image);
    const std::uint32_t checksum = image_checksum(file, checksum_offset);
    std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
    put_u32(out, checksum_offset, checksum);
    out.close();
    if (!out) throw OutputError(quote(image) + ": cannot write the image checksum");
    return static_cast<int>(fields.size());
}

}  // namespace zorvex
