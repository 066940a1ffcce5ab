// Finds the attached data (a file of it, or an .exe's resource 27), then
// reads it once, front to back: each frame listed as it starts and decoded
// with libzstd into the entry stream parser, each record handed to the
// sections of the listing, each problem printed where it is found.
#include "data/inspect.h"

// Frame header parsing and level parameters are in zstd's stable-in-practice
// "static linking only" section; the shared library exports them too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "data/attached_format.h"
#include "data/inspect_entries.h"
#include "data/inspect_section.h"
#include "data/inspect_signatures.h"
#include "data/inspect_table.h"
#include "data/region_reader.h"
#include "image/pe_image.h"
#include "platform/file_reader.h"

namespace zorvex {
namespace {

constexpr std::uint16_t attached_resource_id = 27;
// Walking frames' block headers, which lie up to a block apart, reads this much at each.
constexpr std::size_t block_header_buffer = 4096;

std::string count_of(std::uint64_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

struct DecoderDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The attached data: signature, frames (the entry table's first, if any),
// then perhaps the trailer. The parser's records go to every section.
class AttachedDataReader : private EntryListener {
public:
    AttachedDataReader(FileReader& file, FileRegion region, InspectListing& listing,
                       std::vector<InspectSection*> sections)
        : file_(file), region_(region), listing_(listing), sections_(std::move(sections)),
          reader_(file, region, ZSTD_DStreamInSize()), blocks_(file, region, block_header_buffer),
          decoder_(ZSTD_createDCtx()), output_(ZSTD_DStreamOutSize()) {
        if (!decoder_) throw InternalError("zstd: cannot create a decompression context");
        // The launcher's decoder accepts no larger window.
        ZSTD_DCtx_setParameter(decoder_.get(), ZSTD_d_windowLogMax, max_window_log);
    }

    void run() {
        // An oversized region is reported but still read, so its frames and entries are listed as
        // well.
        if (region_.size > max_attached_size) {
            listing_.problem("the attached data is " + std::to_string(region_.size) +
                             " bytes; the launcher handles less than 4 GiB");
        }
        const auto signature = reader_.peek(attached_signature.size());
        // Comparing both ranges by their ends makes a region shorter than the signature fail here
        // instead of being read past its end.
        if (!std::equal(signature.begin(), signature.end(), attached_signature.begin(), attached_signature.end())) {
            listing_.problem("it does not start with the signature \"" + std::string(attached_signature) + "\"");
            return;
        }
        reader_.consume(signature.size());
        for (InspectSection* section : sections_) section->frames_begin(reader_.position());
        while (reader_.remaining() > 0) {
            // The trailer is tested for first, because read_frame() would report its leading zeros
            // as something that is not a frame.
            if (trailer_is_next()) {
                read_trailer();
                break;
            }
            if (!read_frame()) break;
        }
        // This is said only when no earlier problem was reported, for instance when the region
        // ends right after the signature.
        if (frames_ == 0 && listing_.problems() == 0) listing_.problem("it holds no zstd frame after the signature");
        // The totals are also listed after a frame has failed, covering what was decoded until
        // then; a wrong signature returns before this.
        list_end();
    }

private:
    void entry_started(const ParsedEntry& entry) override {
        for (InspectSection* section : sections_) section->entry_started(entry);
    }
    void entry_content(std::span<const unsigned char> bytes) override {
        for (InspectSection* section : sections_) section->entry_content(bytes);
    }
    void entry_ended(const ParsedEntry& entry) override {
        for (InspectSection* section : sections_) section->entry_ended(entry);
    }

    bool trailer_is_next() {
        // Position decides as well as content: zeros count as the trailer only when exactly
        // trailer_size bytes are left.
        if (reader_.remaining() != trailer_size) return false;
        const auto bytes = reader_.peek(trailer_zero_bytes);
        return std::all_of(bytes.begin(), bytes.end(), [](unsigned char byte) { return byte == 0; });
    }

    void read_trailer() {
        const auto bytes = reader_.peek(trailer_size);
        trailer_value_ = read_u64le(bytes.data() + trailer_zero_bytes);
        // The expected value follows from the region's size as found in the file: for 1,000 bytes
        // it is 992. A mismatch is a problem, but the trailer is consumed and listed all the same.
        const std::uint64_t expected = region_.size - 8;
        if (*trailer_value_ != expected) {
            listing_.problem("the trailer holds " + std::to_string(*trailer_value_) + " but should hold " +
                             std::to_string(expected) + " (total length - 8)");
        }
        reader_.consume(bytes.size());
    }

    static std::string label(const InspectedFrame& frame) {
        return "frame #" + std::to_string(frame.number) + " at offset " + std::to_string(frame.offset);
    }

    // Lists one frame and decodes it into the parser; false after a problem.
    bool read_frame() {
        const std::uint64_t start = reader_.position();
        const auto head = reader_.peek(ZSTD_FRAMEHEADERSIZE_MAX);
        ZSTD_frameHeader header{};
        const std::size_t status = ZSTD_getFrameHeader(&header, head.data(), head.size());
        // A positive status means that zstd wants more header bytes. As the longest possible
        // header was asked for, the data then ends inside the header, which is as final as an
        // error.
        if (ZSTD_isError(status) || status > 0) {
            listing_.problem(std::to_string(reader_.remaining()) + " bytes at offset " + std::to_string(start) +
                             " are neither a zstd frame nor the trailer");
            return false;
        }
        InspectedFrame frame;
        // Counting before the frame is checked or decoded means that a frame which fails is still
        // part of the totals.
        frame.number = ++frames_;
        frame.offset = start;
        frame.skippable = header.frameType == ZSTD_skippableFrame;
        frame.window_size = header.windowSize;
        frame.checksum = header.checksumFlag != 0;
        if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) frame.content_size = header.frameContentSize;
        frame.compressed_size = frame_length(start, header);
        // The frame is listed before the checks below, so a refused frame has its own line above
        // the problem that names it.
        list_frame(frame);
        for (InspectSection* section : sections_) section->frame_started(frame);

        if (!frame.skippable && header.dictID != 0) {
            listing_.problem(label(frame) + " needs dictionary " + std::to_string(header.dictID) +
                             "; the launcher decodes without dictionaries");
            return false;
        }
        // A window of exactly the limit passes. The decoder's own limit, set in the constructor,
        // would also stop a larger one, but without naming both sizes.
        if (!frame.skippable && header.windowSize > (std::uint64_t{1} << max_window_log)) {
            listing_.problem(label(frame) + " needs a window of " + std::to_string(header.windowSize) +
                             " bytes; the launcher allows at most 2^" + std::to_string(max_window_log));
            return false;
        }
        if (!decode(frame)) return false;
        // The bytes the decoder took replace the length found by walking the blocks, so the
        // sections get a length here even if the walk gave none.
        frame.compressed_size = reader_.position() - start;
        for (InspectSection* section : sections_) section->frame_decoded(frame);
        return true;
    }

    // The frame's length from its header and its blocks' headers, found
    // before it is decoded so that its line comes before its entries;
    // nothing when the data ends inside it or a block header is invalid.
    // blocks_ walks ahead of reader_, so small frames are read once.
    std::optional<std::uint64_t> frame_length(std::uint64_t start, const ZSTD_frameHeader& header) {
        // The previous walk stopped at or before the end of its frame, so this difference cannot
        // wrap. It steps over what that walk left unread: a checksum, a whole skippable frame or,
        // the first time, the signature.
        blocks_.consume(start - blocks_.position());
        if (header.frameType == ZSTD_skippableFrame) {
            // For a skippable frame zstd gives the payload's size as the content size, so a
            // payload of 100 bytes makes a frame of 108 with its 8-byte header.
            const std::uint64_t length = ZSTD_SKIPPABLEHEADERSIZE + header.frameContentSize;
            return length <= blocks_.remaining() ? std::optional(length) : std::nullopt;
        }
        blocks_.consume(header.headerSize);
        for (bool last = false; !last;) {
            const auto block = blocks_.peek(3);
            if (block.size() < 3) return std::nullopt;
            // The three bytes are a little-endian number: bit 0 marks the last block, bits 1 and 2
            // hold the type, the rest the size. Bytes 25 03 00 (hex) give 805: last block, type 2,
            // size 100, so the block takes 103 bytes with its header.
            const std::uint32_t bits = block[0] | block[1] << 8 | block[2] << 16;
            const std::uint32_t type = (bits >> 1) & 3;
            if (type == 3) return std::nullopt;  // reserved: decoding says what is wrong
            const std::uint64_t length = 3 + (type == 1 ? 1 : bits >> 3);  // a run-length block holds one byte
            // A block that runs past the region ends the walk without a length; decoding then
            // reports the problem.
            if (length > blocks_.remaining()) return std::nullopt;
            blocks_.consume(length);
            last = (bits & 1) != 0;
        }
        const std::uint64_t checksum = header.checksumFlag ? 4 : 0;
        if (checksum > blocks_.remaining()) return std::nullopt;
        // The checksum is added to the length but not consumed, so blocks_ stays before it until
        // the next call moves on to the next frame's start.
        return blocks_.position() + checksum - start;
    }

    void list_frame(const InspectedFrame& frame) {
        std::ostream& out = listing_.out();
        out << "frame #" << frame.number << ": offset " << frame.offset;
        // The length is left out when the walk could not find it; the line is printed anyway.
        if (frame.compressed_size) out << ", " << *frame.compressed_size << " bytes";
        if (frame.skippable) {
            out << ", skippable\n";
            return;
        }
        out << ", window " << frame.window_size << " bytes";
        if (frame.content_size) out << ", content " << *frame.content_size << " bytes";
        out << ", checksum " << (frame.checksum ? "yes" : "no") << "\n";
    }

    bool decode(InspectedFrame& frame) {
        // Resetting only the session drops what an earlier frame left behind but keeps the
        // parameters, and with them the window limit set in the constructor.
        ZSTD_DCtx_reset(decoder_.get(), ZSTD_reset_session_only);
        const std::uint64_t decoded_before = parser_.decoded_bytes();
        for (;;) {
            const auto input_bytes = reader_.peek_buffered();
            ZSTD_inBuffer input{input_bytes.data(), input_bytes.size(), 0};
            ZSTD_outBuffer output{output_.data(), output_.size(), 0};
            const std::size_t left = ZSTD_decompressStream(decoder_.get(), &output, &input);
            // The decoder may take just part of the input, and it stops at the end of the frame.
            // Consuming exactly input.pos leaves the rest for the next round or the next frame,
            // and makes reader_.position() the frame's true end.
            reader_.consume(input.pos);
            if (ZSTD_isError(left)) {
                listing_.problem(label(frame) + " does not decode: " + ZSTD_getErrorName(left) + " (near offset " +
                                 std::to_string(reader_.position()) + ")");
                return false;
            }
            // The output buffer is filled anew in each round, so the parser must see its bytes
            // before the next call to the decoder.
            parser_.feed(output_.data(), output.pos);
            // Nothing is printed here, because list_end() reports the parser's problem after the
            // totals.
            if (parser_.malformed()) return false;
            // Zero means that the frame is complete and its output fully flushed; any other value
            // that is not an error asks for another round.
            if (left == 0) break;
            // Empty input alone does not prove a cut, since the decoder may still hold output to
            // flush. Only a round that has no input and yields nothing shows that the frame cannot
            // be completed.
            if (input_bytes.empty() && output.pos == 0) {
                listing_.problem(label(frame) + " is cut short: the attached data ends at offset " +
                                 std::to_string(reader_.position()));
                return false;
            }
        }
        // The parser counts over the whole stream, as entries may cross frame bounds, so this
        // frame's share is the difference.
        frame.decoded_size = parser_.decoded_bytes() - decoded_before;
        return true;
    }

    void list_end() {
        std::ostream& out = listing_.out();
        out << "trailer: ";
        // A missing trailer is listed as "none" and does not count as a problem.
        if (trailer_value_) out << "present, value " << *trailer_value_ << "\n";
        else out << "none\n";
        out << count_of(parser_.entry_count(), "entry", "entries") << ", " << parser_.content_bytes()
            << " content bytes";
        if (parser_.end_marker_offset()) {
            out << ", end marker at decoded offset " << *parser_.end_marker_offset() << ", "
                << parser_.bytes_after_end_marker() << " bytes after it";
        }
        out << "\n";
        // This is where a malformed stream gets its message, as decode() stopped on it silently.
        if (auto problem = parser_.problem()) listing_.problem(*problem);
        if (parser_.bytes_after_end_marker() > 0) {
            listing_.problem(std::to_string(parser_.bytes_after_end_marker()) + " decoded bytes follow the end marker");
        }
        const StreamTotals totals{frames_, parser_.entry_count(), parser_.content_bytes(), parser_.end_marker_offset()};
        // The sections get the totals even after a failed frame, so a section cannot take this
        // call as a sign that the whole stream was decoded.
        for (InspectSection* section : sections_) section->data_ended(totals);
    }

    FileReader& file_;
    FileRegion region_;
    InspectListing& listing_;
    std::vector<InspectSection*> sections_;
    RegionReader reader_;
    RegionReader blocks_;
    std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder_;
    std::vector<unsigned char> output_;
    // The parser reports to this object through the private EntryListener overrides, which pass
    // each call on to the sections in their given order.
    EntryStreamParser parser_{*this};
    std::uint64_t frames_ = 0;
    std::optional<std::uint64_t> trailer_value_;
};

// A file that is neither a Windows executable nor attached data: what it is,
// where its first bytes tell; nothing for one that may be either.
std::optional<std::string> other_kind_of_file(const std::vector<unsigned char>& head) {
    const auto starts_with = [&](std::string_view magic) {
        // The length is compared first, so a file shorter than the magic does not match and is not
        // read beyond its end.
        return head.size() >= magic.size() && std::string_view(reinterpret_cast<const char*>(head.data()),
                                                               magic.size()) == magic;
    };
    if (starts_with("MZ") || starts_with(attached_signature)) return std::nullopt;
    // The literal is in two parts because a hex escape takes in every hex digit that follows it,
    // and the E of ELF is one.
    if (starts_with("\x7F" "ELF")) {
        return "it is not a Windows executable but an ELF file (a Linux or other Unix program or library)";
    }
    // Whatever is left ends up here, an empty file included.
    return "it is not a Windows executable (those start with \"MZ\") nor attached data (which starts with \"" +
           std::string(attached_signature) + "\")";
}

struct AttachedData {
    std::optional<FileRegion> resource;  // when it is an executable's
    FileRegion region;                   // what the file holds of it
    bool readable = true;                // false when there is nothing of it to read
};

// The whole file, or an executable's resource 27; what is wrong with the
// executable goes to `problems`.
AttachedData locate_attached_data(FileReader& file, std::vector<std::string>& problems) {
    // Asking for no more than the file holds lets an empty or one-byte file reach the size test
    // below.
    const auto magic = file.read_exact(0, std::min<std::uint64_t>(2, file.size()));
    // Without the MZ mark the whole file is the region, and the empty resource tells the caller
    // that it did not come from an executable.
    if (magic.size() < 2 || magic[0] != 'M' || magic[1] != 'Z') return {std::nullopt, {0, file.size()}};
    PeImage image(file);  // a file cut short within its headers is an InputError
    const std::uint64_t described = image.described_file_size();
    const bool cut_short = file.size() < described;
    // A cut file is not given up here: the resource may lie wholly or partly in what is left, and
    // that part can still be listed.
    if (cut_short) {
        problems.push_back("the file is cut short: it ends after " + std::to_string(file.size()) +
                           " bytes, but its headers describe " + std::to_string(described) + " (" +
                           std::to_string(described - file.size()) + " missing); Windows will not start it");
    }
    AttachedData data;
    try {
        data.resource = image.find_resource(resource_type_rcdata, attached_resource_id);
    } catch (const InputError&) {
        // In a complete file the failure has another cause and goes on to the caller. In a cut one
        // it is put down to the missing bytes and becomes a further problem.
        if (!cut_short) throw;
        problems.push_back("its resource directory lies in the missing part");
        return {std::nullopt, {}, false};
    }
    if (!data.resource) {
        problems.push_back("the executable has no RT_RCDATA resource " + std::to_string(attached_resource_id));
        return {std::nullopt, {}, false};
    }
    data.region = *data.resource;
    // The comparison guards the unsigned subtraction when the resource starts beyond the file's
    // end. With a file of 6,000 bytes and a resource of 3,000 at offset 5,000, 1,000 are present.
    const std::uint64_t present = file.size() > data.region.offset ? file.size() - data.region.offset : 0;
    if (present < data.region.size) {
        problems.push_back("resource " + std::to_string(attached_resource_id) + " holds " +
                           std::to_string(data.region.size) + " bytes from file offset " +
                           std::to_string(data.region.offset) + ", but only " + std::to_string(present) +
                           " of them are in the file");
        // Only the region is shortened to what can be read; data.resource keeps the size the
        // executable states.
        data.region.size = present;
        data.readable = present > 0;
    }
    return data;
}

}  // namespace

std::uint64_t inspect_file(const std::filesystem::path& path, std::ostream& out) {
    FileReader file(path);
    if (const auto other = other_kind_of_file(file.read_exact(0, std::min<std::uint64_t>(4, file.size())))) {
        out << quote(path) << ": not a package\nresult: " << *other << "\n";
        // The return value is the number of problems, and being the wrong kind of file counts as
        // one.
        return 1;
    }
    // Problems found while locating the data are held back, because the heading printed first
    // needs the region that the search returns.
    std::vector<std::string> early_problems;
    const AttachedData data = locate_attached_data(file, early_problems);

    InspectListing listing(out);
    out << quote(path) << ": ";
    if (data.resource) out << "resource " << attached_resource_id << " at file offset " << data.resource->offset << ", ";
    out << data.region.size << " bytes of attached data\n";
    // Handing them to the listing also counts them, so a cut executable cannot get the clean
    // result below even if its data decodes.
    for (const std::string& problem : early_problems) listing.problem(problem);
    if (data.readable) {
        // The parts of the listing, each told of every frame and entry in this order.
        EntryTableCheck table(file, data.region, listing);
        EntryListing entries(listing);
        SignatureListing signatures(listing);
        // The reader borrows the three sections by pointer, so they are declared before it and
        // stay alive until run() has returned.
        AttachedDataReader(file, data.region, listing, {&table, &entries, &signatures}).run();
    }
    if (listing.problems() == 0) {
        out << "result: decodes cleanly to its end marker\n";
    } else {
        out << "result: " << count_of(listing.problems(), "problem", "problems") << "\n";
    }
    // Zero means that no problem was found, in the file as well as in its data.
    return listing.problems();
}

}  // namespace zorvex
