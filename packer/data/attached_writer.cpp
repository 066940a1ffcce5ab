// Streams the entries through the compressor in bounded chunks, guarding the
// 4 GiB limit; framed data's entry table goes first, then the trailer if asked for.
#include "data/attached_writer.h"

#include <algorithm>
#include <vector>

#include "data/attached_format.h"
#include "base/errors.h"
#include "platform/file_reader.h"
#include "data/entry_table.h"
#include "data/framed_compressor.h"
#include "base/text.h"

namespace zorvex {
namespace {

// Builds the attached data front to back: signature, room for the entry table if the data is
// framed, the compressed records with their end marker, then the trailer if requested. Output
// passes through one SizeLimitedSink, which enforces the size limit and makes offsets count from
// the signature. The compressed frame sizes are known only after the compressor finishes, so the
// table is encoded twice, first to measure it and then to overwrite the zeros, and both encodings
// must have the same length.
constexpr std::size_t read_chunk_size = std::size_t{1} << 20;

// Passes bytes on, refusing to let the attached data reach 4 GiB.
class SizeLimitedSink : public ByteSink {
public:
    explicit SizeLimitedSink(ByteSink& out) : out_(out), start_(out.bytes_written()) {}

    void write(const unsigned char* data, std::size_t size) override {
        // Checked before passing anything on: a total of exactly 4294967295 bytes is accepted, one
        // byte more throws.
        if (bytes_written() + size > max_attached_size) {
            throw InputError("the attached data would exceed " + std::to_string(max_attached_size) +
                             " bytes, the launcher's limit; pack fewer or more compressible files");
        }
        out_.write(data, size);
    }
    std::uint64_t bytes_written() const override { return out_.bytes_written() - start_; }
    void overwrite(std::uint64_t offset, const unsigned char* data, std::size_t size) override {
        // Offsets here are relative to start_: if the sink already held 100 bytes, offset 3
        // becomes 103.
        out_.overwrite(start_ + offset, data, size);
    }

private:
    ByteSink& out_;
    std::uint64_t start_;
};

void write_text(ByteSink& out, const std::string& bytes) {
    out.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The encoded entry table of the frames announced: with their compressed
// sizes once they are written, with zeros for them before.
std::string entry_table_of(const PackInput& input, const FramedCompressor& compressor) {
    EntryTable table;
    for (const PackEntry& entry : input.entries) table.entries.push_back({entry.name, entry.size, 0});
    // Offsets and the stream length are encoded too, so they must be filled in before
    // encode_entry_table runs.
    place_entries(table);
    table.window_log = static_cast<std::uint32_t>(compressor.window_log());
    const std::vector<std::uint64_t>& decoded = compressor.decoded_sizes();
    const std::vector<std::uint64_t>& compressed = compressor.compressed_sizes();
    // Once sizes exist there must be one for each announced frame; a different count would change
    // the table's length and no longer fit its place.
    if (!compressed.empty() && decoded.size() != compressed.size()) {
        throw InternalError("frames written differ from those announced");
    }
    for (std::size_t i = 0; i < decoded.size(); ++i) table.frames.push_back({compressed.empty() ? 0 : compressed[i], decoded[i]});
    return encode_entry_table(table);
}

void write_trailer(ByteSink& out) {
    std::string trailer(trailer_zero_bytes, '\0');
    // The value is the offset of its own field: after 1000 bytes the total becomes 1011, and 1011
    // - 8 = 1003 is just past the three zero bytes.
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
    // The hook holds references to progress and summary, both of which outlive the compressor that
    // calls it.
    if (progress) on_progress = [&](std::uint64_t done) { progress(done, summary.stream_bytes); };
    FramedCompressor compressor(options.compression, summary.stream_bytes, out, on_progress);
    summary.window_log = compressor.window_log();
    // Framed data opens with its entry table, which holds the frames'
    // compressed sizes: its place is kept in zeros until they are known.
    const bool framed = compressor.framed();
    const std::uint64_t table_at = out.bytes_written();
    const std::size_t table_size = framed ? entry_table_of(input, compressor).size() : 0;
    // Must precede the first compressor.write, so that the frames land behind the table.
    write_text(out, std::string(table_size, '\0'));

    std::vector<unsigned char> chunk(read_chunk_size);
    for (const PackEntry& entry : input.entries) {
        const std::string header = encode_record_header(entry.name, entry.size);
        compressor.write(reinterpret_cast<const unsigned char*>(header.data()), header.size());
        if (entry.content) {
            compressor.write(reinterpret_cast<const unsigned char*>(entry.content->data()), entry.content->size());
            continue;
        }

        FileReader file(entry.source);
        // The header with entry.size has already gone into the stream, so content of another
        // length would make a reader misplace the records that follow.
        if (file.size() != entry.size) {
            throw InputError(quote(entry.source) + ": changed size while packing (was " +
                             std::to_string(entry.size) + " bytes, now " + std::to_string(file.size()) + ")");
        }
        for (std::uint64_t offset = 0; offset < entry.size;) {
            // Capped by what remains of the declared size, so a file that grows meanwhile adds no
            // extra bytes; with full reads, 2.5 MiB goes through as 1, 1 and 0.5 MiB.
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), entry.size - offset));
            const std::size_t got = file.read_some(offset, chunk.data(), wanted);
            // Without this throw, a file that ends early would leave offset unchanged and the loop
            // would never end.
            if (got == 0) throw InputError(quote(entry.source) + ": shrank while packing");
            compressor.write(chunk.data(), got);
            offset += got;
        }
    }
    const std::string end_marker = encode_end_marker();
    compressor.write(reinterpret_cast<const unsigned char*>(end_marker.data()), end_marker.size());
    // Has to come before the second table encoding, which needs the final compressed sizes, and
    // before the trailer, which measures the output written.
    compressor.finish();
    if (framed) {
        const std::string table = entry_table_of(input, compressor);
        if (table.size() != table_size) throw InternalError("the entry table changed its size");
        out.overwrite(table_at, reinterpret_cast<const unsigned char*>(table.data()), table.size());
    }
    if (options.trailer) write_trailer(out);
    summary.attached_bytes = out.bytes_written();
    return summary;
}

}  // namespace zorvex
