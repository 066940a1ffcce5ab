// A launcher written from a bare launcher image: its sections as they are,
// then a resource section of its own, the last, whose last resource may be
// streamed straight into place; the headers that follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/byte_sink.h"
#include "image/bare_image.h"
#include "image/pe_checksum.h"
#include "image/resource_section.h"
#include "platform/output_file.h"

namespace zorvex {

// The streamed resource would pass what one PE image can hold: its end must
// be addressable with 32 bits, in the file and in memory.
struct ImageTooLarge : std::runtime_error {
    ImageTooLarge(std::uint64_t limit);
    std::uint64_t limit;  // bytes of the streamed resource that fit
};

class LauncherImageWriter {
public:
    // Writes the headers, the image's sections and `resources` to `out`.
    // With `streamed`, that resource's data follows, through streamed_data().
    LauncherImageWriter(const BareImage& image, const std::vector<Resource>& resources,
                        std::optional<ResourceId> streamed, std::uint32_t time_stamp, AtomicOutputFile& out);
    LauncherImageWriter(const LauncherImageWriter&) = delete;
    LauncherImageWriter& operator=(const LauncherImageWriter&) = delete;

    // The streamed resource's bytes go here, to their place in the output;
    // it throws ImageTooLarge rather than pass the limit.
    ByteSink& streamed_data() { return streamed_; }
    // Where the streamed data begins in the output.
    std::uint64_t streamed_data_offset() const { return head_.size(); }

    // Replaces bytes of the image's own sections at `offset` of the image
    // file (the build constants, known once the data is written).
    void overwrite(std::size_t offset, const Bytes& bytes);

    // Pads the section to the file alignment, fills in the sizes that follow
    // from the streamed data, the checksum, and writes the headers again.
    void finish();

private:
    class StreamedSink : public ByteSink {
    public:
        explicit StreamedSink(LauncherImageWriter& writer) : writer_(writer) {}
        void write(const unsigned char* data, std::size_t size) override;
        std::uint64_t bytes_written() const override { return written_; }
        void overwrite(std::uint64_t offset, const unsigned char* data, std::size_t size) override;

    private:
        LauncherImageWriter& writer_;
        std::uint64_t written_ = 0;
    };

    std::uint64_t output_size() const { return head_.size() + streamed_.bytes_written(); }

    AtomicOutputFile& out_;
    std::size_t image_size_;           // the bare image's bytes at the start of head_
    std::size_t image_headers_;        // where its sections begin
    Bytes head_;                       // everything before the streamed data
    std::size_t optional_header_, section_header_;
    std::size_t resources_at_;         // the resource section's offset in the file
    std::uint32_t resources_rva_;
    std::uint32_t section_alignment_, file_alignment_;
    std::size_t streamed_size_field_;  // in head_, 0 without a streamed resource
    std::uint64_t streamed_limit_;
    PeChecksum streamed_checksum_;
    StreamedSink streamed_{*this};
};

}  // namespace zorvex
