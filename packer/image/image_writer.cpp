// Writing a launcher once, front to back: the head (the bare image, the new
// section's header, the resource directory and the small resources) goes
// out first with its sizes open, the streamed data after it, counted and
// summed on its way; then the head is completed and written again in place.
#include "image/image_writer.h"

#include <algorithm>

#include "base/errors.h"
#include "image/pe_format.h"

namespace zorvex {
namespace {

// Keeps the part of the output before the streamed data in head_, whose length is fixed once the
// constructor ends, so every offset derived from it stays valid. The constructor fills in what is
// known and writes head_ out; the sink then appends data behind it, limited by a size worked out
// beforehand. Replacements in the image's own sections change head_ in memory, while those in
// streamed data go to the file at once. The checksum is gathered in two parts, streamed bytes as
// they pass and head_ in finish(), which must therefore be the last call.
constexpr char resource_section_name[pe::section_name_size] = {'.', 'r', 's', 'r', 'c'};
constexpr std::uint64_t address_limit = 0xFFFFFFFF;  // ends of sections in memory and in the file are 32-bit

// Integer division drops the remainder: 0xFFFFFFFF with an alignment of 0x1000 gives 0xFFFFF000.
std::uint64_t align_down(std::uint64_t value, std::uint32_t alignment) { return value / alignment * alignment; }

}  // namespace

ImageTooLarge::ImageTooLarge(std::uint64_t limit)
    : std::runtime_error("the data passes the " + std::to_string(limit) + " bytes one PE image can hold"), limit(limit) {}

// The new section's header goes into the slot right after the last existing one, so the image
// needs 40 spare bytes there before its first section's data.
LauncherImageWriter::LauncherImageWriter(const BareImage& image, const std::vector<Resource>& resources,
                                         std::optional<ResourceId> streamed, std::uint32_t time_stamp,
                                         AtomicOutputFile& out)
    : out_(out),
      image_size_(image.bytes.size()),
      image_headers_(get_u32(image.bytes, image.optional_header + pe::headers_size)),
      head_(image.bytes),
      optional_header_(image.optional_header),
      section_header_(image.section_table + image.sections.size() * pe::section_header_size),
      resources_at_(pe::align_up(image.bytes.size(), image.file_alignment)),
      resources_rva_(image.end_rva),
      section_alignment_(image.section_alignment),
      file_alignment_(image.file_alignment) {
    const ResourceSectionHead resource_head = resource_section_head(resources, streamed, resources_rva_);
    // The field's position is turned from an offset in the resource head into one in head_; 0 is
    // free to mean that nothing is streamed.
    streamed_size_field_ = streamed ? resources_at_ + resource_head.streamed_size_field : 0;
    // Zeros fill the gap up to the aligned start: an image of 0x1234 bytes with a file alignment
    // of 0x200 is extended to 0x1400.
    head_.resize(resources_at_);
    head_.insert(head_.end(), resource_head.bytes.begin(), resource_head.bytes.end());
    const std::uint64_t resource_head_end_rva = std::uint64_t{resources_rva_} + resource_head.bytes.size();
    // Both limits are rounded down because finish() rounds the section's end up; an end within
    // them still fits 32 bits after that.
    const std::uint64_t fits_in_memory = align_down(address_limit, section_alignment_);
    const std::uint64_t fits_in_file = align_down(address_limit, file_alignment_);
    // The inner minimum keeps the unsigned subtraction from wrapping: a head already past a limit
    // leaves 0 bytes for streaming.
    streamed_limit_ = std::min(fits_in_memory - std::min(fits_in_memory, resource_head_end_rva),
                               fits_in_file - std::min(fits_in_file, std::uint64_t{head_.size()}));

    const std::size_t coff = image.coff_header;
    put_u16(head_, coff + pe::section_count, static_cast<std::uint32_t>(image.sections.size() + 1));
    put_u32(head_, coff + pe::time_stamp, time_stamp);
    // Stays zero until finish() has summed head_, since the checksum counts its own field as zero.
    put_u32(head_, optional_header_ + pe::checksum, 0);
    std::copy(std::begin(resource_section_name), std::end(resource_section_name), head_.begin() + section_header_);
    put_u32(head_, section_header_ + pe::section_virtual_address, resources_rva_);
    put_u32(head_, section_header_ + pe::section_raw_offset, static_cast<std::uint32_t>(resources_at_));
    put_u32(head_, section_header_ + pe::section_characteristics, pe::initialized_readable_data);
    put_u32(head_, optional_header_ + pe::directories + pe::resource_directory * 8, resources_rva_);
    out_.write(head_.data(), head_.size());
}

void LauncherImageWriter::StreamedSink::write(const unsigned char* data, std::size_t size) {
    if (writer_.streamed_size_field_ == 0) throw InternalError("no resource to stream into this launcher");
    // written_ cannot exceed the limit, so the subtraction does not wrap. With a limit of 100 and
    // 90 written, 11 more bytes throw before any of them is summed or written.
    if (size > writer_.streamed_limit_ - written_) throw ImageTooLarge(writer_.streamed_limit_);
    // output_size() includes written_, so the sum must be taken before written_ grows, or the
    // bytes would count at the wrong offset.
    writer_.streamed_checksum_.add(writer_.output_size(), data, size);
    writer_.out_.write(data, size);
    written_ += size;
}

void LauncherImageWriter::StreamedSink::overwrite(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    // Testing the offset first keeps the subtraction from wrapping; bytes not yet written cannot
    // be replaced.
    if (offset > written_ || size > written_ - offset) throw InternalError("overwriting outside the streamed data");
    // The checksum took zeros here, which add nothing to it: the new bytes are added as they are.
    writer_.streamed_checksum_.add(writer_.streamed_data_offset() + offset, data, size);
    writer_.out_.overwrite(writer_.streamed_data_offset() + offset, data, size);
}

// Changes head_ alone; the new bytes reach the file, and the checksum, when finish() sums and
// rewrites it.
void LauncherImageWriter::overwrite(std::size_t offset, const Bytes& bytes) {
    if (offset < image_headers_ || offset > image_size_ || bytes.size() > image_size_ - offset) {
        throw InternalError("overwriting outside the launcher image's sections");
    }
    std::copy(bytes.begin(), bytes.end(), head_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void LauncherImageWriter::finish() {
    const std::uint64_t section_size = output_size() - resources_at_;
    const std::uint64_t raw_size = pe::align_up(section_size, file_alignment_);
    // With a file alignment of 512, a section of 1300 bytes has a raw size of 1536 and gets 236
    // zeros. Being zero, they need no adding to the checksum.
    const Bytes padding(raw_size - section_size, 0);
    out_.write(padding.data(), padding.size());

    const auto size32 = [](std::uint64_t size) { return static_cast<std::uint32_t>(size); };  // below the limit
    if (streamed_size_field_) put_u32(head_, streamed_size_field_, size32(streamed_.bytes_written()));
    put_u32(head_, section_header_ + pe::section_virtual_size, size32(section_size));
    put_u32(head_, section_header_ + pe::section_raw_size, size32(raw_size));
    put_u32(head_, optional_header_ + pe::directories + pe::resource_directory * 8 + 4, size32(section_size));
    put_u32(head_, optional_header_ + pe::image_size, size32(pe::align_up(resources_rva_ + section_size, section_alignment_)));
    const std::uint32_t initialized = get_u32(head_, optional_header_ + pe::initialized_data_size);
    // The sum is formed in 64 bits and capped, so it cannot wrap in the 32-bit field.
    put_u32(head_, optional_header_ + pe::initialized_data_size, size32(std::min(initialized + raw_size, address_limit)));

    PeChecksum checksum = streamed_checksum_;
    checksum.add(0, head_.data(), head_.size());
    // The length added is that of the whole padded file, not of the head.
    put_u32(head_, optional_header_ + pe::checksum, checksum.finish(resources_at_ + raw_size));
    out_.overwrite(0, head_.data(), head_.size());
}

}  // namespace zorvex
