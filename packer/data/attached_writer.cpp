// Streams the entries through the compressor in bounded chunks, guarding the
// 4 GiB limit, then appends the trailer if asked for.
#include "data/attached_writer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "data/attached_format.h"
#include "base/errors.h"
#include "platform/file_reader.h"
#include "data/entry_table.h"
#include "data/framed_compressor.h"
#include "base/text.h"

namespace zorvex {
namespace {

constexpr std::size_t read_chunk_size = std::size_t{1} << 20;

// Passes bytes on, refusing to let the attached data reach 4 GiB.
class SizeLimitedSink : public ByteSink {
public:
    explicit SizeLimitedSink(ByteSink& out) : out_(out), start_(out.bytes_written()) {}

    void write(const unsigned char* data, std::size_t size) override {
        if (bytes_written() + size > max_attached_size) {
            throw InputError("the attached data would exceed " + std::to_string(max_attached_size) +
                             " bytes, the launcher's limit; pack fewer or more compressible files");
        }
        out_.write(data, size);
    }
    std::uint64_t bytes_written() const override { return out_.bytes_written() - start_; }
    void rewrite(std::uint64_t offset, const unsigned char* data, std::size_t size) override {
        out_.rewrite(start_ + offset, data, size);
    }

private:
    ByteSink& out_;
    std::uint64_t start_;
};

void write_text(ByteSink& out, const std::string& bytes) {
    out.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Framed data opens with its entry table, written first with the frames'
// compressed sizes still 0 and rewritten in place once they are known.
class TableWriter {
public:
    TableWriter(const PackInput& input, const FramedCompressor& compressor, ByteSink& out)
        : out_(out), at_(out.bytes_written()) {
        for (const PackEntry& entry : input.entries) table_.entries.push_back({entry.name, entry.size, 0});
        place_entries(table_);
        table_.window_log = static_cast<std::uint32_t>(compressor.window_log());
        for (std::uint64_t size : compressor.decoded_sizes()) table_.frames.push_back({0, size});
        write_text(out_, encode_entry_table(table_));
    }

    void finish(const FramedCompressor& compressor) {
        const std::vector<std::uint64_t>& sizes = compressor.compressed_sizes();
        if (sizes.size() != table_.frames.size()) throw InternalError("frames written differ from those announced");
        for (std::size_t i = 0; i < sizes.size(); ++i) table_.frames[i].compressed_size = sizes[i];
        const std::string bytes = encode_entry_table(table_);
        out_.rewrite(at_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

private:
    ByteSink& out_;
    std::uint64_t at_;
    EntryTable table_;
};

void write_trailer(ByteSink& out) {
    std::string trailer(trailer_zero_bytes, '\0');
    append_u64le(trailer, out.bytes_written() + trailer_size - 8);
    write_text(out, trailer);
}

}  // namespace

PackSummary write_attached_data(const PackInput& input, const PackOptions& options, ByteSink& sink,
                                const ProgressCallback& progress) {
    SizeLimitedSink out(sink);
    write_text(out, std::string(attached_signature));

    PackSummary summary;
    summary.stream_bytes = input.stream_bytes();
    ZstdCompressor::ProgressHook on_progress;
    if (progress) on_progress = [&](std::uint64_t done) { progress(done, summary.stream_bytes); };
    FramedCompressor compressor(options.compression, summary.stream_bytes, out, on_progress);
    summary.window_log = compressor.window_log();
    std::optional<TableWriter> table;
    if (options.compression.frame_size != 0) table.emplace(input, compressor, out);

    std::vector<unsigned char> chunk(read_chunk_size);
    for (const PackEntry& entry : input.entries) {
        const std::string header = encode_record_header(entry.name, entry.size);
        compressor.write(reinterpret_cast<const unsigned char*>(header.data()), header.size());
        if (entry.content) {
            compressor.write(reinterpret_cast<const unsigned char*>(entry.content->data()), entry.content->size());
            continue;
        }

        FileReader file(entry.source);
        if (file.size() != entry.size) {
            throw InputError(quote(entry.source) + ": changed size while packing (was " +
                             std::to_string(entry.size) + " bytes, now " + std::to_string(file.size()) + ")");
        }
        for (std::uint64_t offset = 0; offset < entry.size;) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), entry.size - offset));
            const std::size_t got = file.read_some(offset, chunk.data(), wanted);
            if (got == 0) throw InputError(quote(entry.source) + ": shrank while packing");
            compressor.write(chunk.data(), got);
            offset += got;
        }
    }
    const std::string end_marker = encode_end_marker();
    compressor.write(reinterpret_cast<const unsigned char*>(end_marker.data()), end_marker.size());
    compressor.finish();
    if (table) table->finish(compressor);
    if (options.trailer) write_trailer(out);
    summary.attached_bytes = out.bytes_written();
    return summary;
}

}  // namespace zorvex
