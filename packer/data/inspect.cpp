// Decodes attached data frame by frame with libzstd, feeding the entry
// stream parser, and records every way the launcher would fail on it.
#include "data/inspect.h"

// Frame header parsing and level parameters are in zstd's stable-in-practice
// "static linking only" section; the shared library exports them too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>

#include "data/attached_format.h"
#include "data/frame_listing.h"
#include "input/entry_name.h"
#include "input/run_program.h"
#include "base/errors.h"
#include "platform/file_reader.h"
#include "base/text.h"

namespace zorvex {
namespace {

constexpr std::uint16_t attached_resource_id = 27;

// Sequential reads of one region of a file, with a look-ahead window.
class RegionReader {
public:
    RegionReader(FileReader& file, FileRegion region) : file_(file), region_(region) {}

    std::uint64_t position() const { return position_; }
    std::uint64_t remaining() const { return region_.size - position_; }

    // Up to `wanted` bytes at the current position, not consumed.
    std::span<const unsigned char> peek(std::size_t wanted) {
        wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, remaining()));
        if (end_ - start_ < wanted) {
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
            if (buffer_.size() < wanted) buffer_.resize(wanted);
            const auto room =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, remaining() - end_));
            end_ += file_.read_some(region_.offset + position_ + end_, buffer_.data() + end_, room);
        }
        return {buffer_.data() + start_, std::min(wanted, end_ - start_)};
    }

    void consume(std::size_t count) {
        start_ += count;
        position_ += count;
    }

private:
    FileReader& file_;
    FileRegion region_;
    std::uint64_t position_ = 0;
    std::vector<unsigned char> buffer_;
    std::size_t start_ = 0, end_ = 0;
};

struct DecoderDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

class AttachedDataInspector {
public:
    AttachedDataInspector(InspectReport& report, FileReader& file, FileRegion region)
        : report_(report), reader_(file, region), decoder_(ZSTD_createDCtx()), output_(ZSTD_DStreamOutSize()) {
        if (!decoder_) throw InternalError("zstd: cannot create a decompression context");
        // The launcher's decoder accepts no larger window.
        ZSTD_DCtx_setParameter(decoder_.get(), ZSTD_d_windowLogMax, max_window_log);
        parser_.keep_content_of(std::u16string(program_name_entry));
        parser_.keep_content_of(std::u16string(run_arguments_entry));
        parser_.observe_contents(&report_.signatures);
    }

    void run() {
        if (report_.attached_size > max_attached_size) {
            report_.problems.push_back("the attached data is " + std::to_string(report_.attached_size) +
                                       " bytes; the launcher handles less than 4 GiB");
        }
        const auto signature = reader_.peek(attached_signature.size());
        if (!std::equal(signature.begin(), signature.end(), attached_signature.begin(), attached_signature.end())) {
            report_.problems.push_back("it does not start with the signature \"" + std::string(attached_signature) +
                                       "\"");
            return;
        }
        reader_.consume(signature.size());
        read_entry_table();

        while (reader_.remaining() > 0) {
            if (trailer_is_next()) {
                read_trailer();
                break;
            }
            if (!decode_frame()) break;
        }
        if (report_.frames.empty() && report_.problems.empty()) {
            report_.problems.push_back("it holds no zstd frame after the signature");
        }
        collect_stream_results();
    }

private:
    bool trailer_is_next() {
        if (reader_.remaining() != trailer_size) return false;
        const auto bytes = reader_.peek(trailer_zero_bytes);
        return std::all_of(bytes.begin(), bytes.end(), [](unsigned char byte) { return byte == 0; });
    }

    void read_trailer() {
        const auto bytes = reader_.peek(trailer_size);
        report_.trailer_value = read_u64le(bytes.data() + trailer_zero_bytes);
        const std::uint64_t expected = report_.attached_size - 8;
        if (*report_.trailer_value != expected) {
            report_.problems.push_back("the trailer holds " + std::to_string(*report_.trailer_value) +
                                       " but should hold " + std::to_string(expected) + " (total length - 8)");
        }
        reader_.consume(bytes.size());
    }

    // Only read here; its frame is then walked like any skippable frame, and
    // the table compared with the stream once that is decoded.
    void read_entry_table() {
        const auto head = reader_.peek(12);
        if (!opens_with_entry_table(head)) return;
        const std::uint64_t length = 8 + (head[4] | head[5] << 8 | head[6] << 16 | std::uint64_t{head[7]} << 24);
        const auto bytes = reader_.peek(static_cast<std::size_t>(std::min(length, reader_.remaining())));
        if (auto decoded = decode_entry_table(bytes, report_.problems)) report_.table = std::move(decoded->table);
    }

    std::string frame_label() const {
        return "frame #" + std::to_string(report_.frames.size()) + " at offset " +
               std::to_string(report_.frames.back().offset);
    }

    // Decodes one frame into the parser; false after recording a problem.
    bool decode_frame() {
        const std::uint64_t start = reader_.position();
        const auto head = reader_.peek(ZSTD_FRAMEHEADERSIZE_MAX);
        ZSTD_frameHeader header{};
        const std::size_t status = ZSTD_getFrameHeader(&header, head.data(), head.size());
        if (ZSTD_isError(status) || status > 0) {
            report_.problems.push_back(std::to_string(reader_.remaining()) + " bytes at offset " +
                                       std::to_string(start) + " are neither a zstd frame nor the trailer");
            return false;
        }
        InspectedFrame frame;
        frame.offset = start;
        frame.skippable = header.frameType == ZSTD_skippableFrame;
        frame.window_size = header.windowSize;
        frame.checksum = header.checksumFlag != 0;
        if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) frame.content_size = header.frameContentSize;
        report_.frames.push_back(frame);

        if (!frame.skippable && header.dictID != 0) {
            report_.problems.push_back(frame_label() + " needs dictionary " + std::to_string(header.dictID) +
                                       "; the launcher decodes without dictionaries");
            return false;
        }
        if (!frame.skippable && header.windowSize > (std::uint64_t{1} << max_window_log)) {
            report_.problems.push_back(frame_label() + " needs a window of " + std::to_string(header.windowSize) +
                                       " bytes; the launcher allows at most 2^" + std::to_string(max_window_log));
            return false;
        }

        ZSTD_DCtx_reset(decoder_.get(), ZSTD_reset_session_only);
        const std::uint64_t decoded_before = parser_.decoded_bytes();
        for (;;) {
            const auto input_bytes = reader_.peek(ZSTD_DStreamInSize());
            ZSTD_inBuffer input{input_bytes.data(), input_bytes.size(), 0};
            ZSTD_outBuffer output{output_.data(), output_.size(), 0};
            const std::size_t left = ZSTD_decompressStream(decoder_.get(), &output, &input);
            reader_.consume(input.pos);
            if (ZSTD_isError(left)) {
                report_.problems.push_back(frame_label() + " does not decode: " + ZSTD_getErrorName(left) +
                                           " (near offset " + std::to_string(reader_.position()) + ")");
                return false;
            }
            parser_.feed(output_.data(), output.pos);
            if (parser_.malformed()) return false;
            if (left == 0) break;
            if (input_bytes.empty() && output.pos == 0) {
                report_.problems.push_back(frame_label() + " is cut short: the attached data ends at offset " +
                                           std::to_string(reader_.position()));
                return false;
            }
        }
        report_.frames.back().compressed_size = reader_.position() - start;
        report_.frames.back().decoded_size = parser_.decoded_bytes() - decoded_before;
        return true;
    }

    void collect_stream_results() {
        report_.entries = parser_.entries();
        report_.content_bytes = parser_.content_bytes();
        report_.end_marker_offset = parser_.end_marker_offset();
        report_.bytes_after_end_marker = parser_.bytes_after_end_marker();
        if (auto problem = parser_.problem()) report_.problems.push_back(*problem);
        if (report_.bytes_after_end_marker > 0) {
            report_.problems.push_back(std::to_string(report_.bytes_after_end_marker) +
                                       " decoded bytes follow the end marker");
        }
        if (report_.table) compare_table_with_stream();
        report_.signatures.add_problems(report_.problems);
        for (std::size_t i = 0; i < report_.entries.size(); ++i) {
            const std::u16string& name = report_.entries[i].name;
            const std::string label = "entry #" + std::to_string(i + 1) + " " + quote(name);
            if (auto problem = entry_name_problem(name)) report_.problems.push_back(label + ": name " + *problem);
            if (i == 0 && name.size() > max_first_name_units) {
                report_.problems.push_back(label + ": the first name should be at most " +
                                           std::to_string(max_first_name_units) + " code units");
            }
        }
    }

    // The launcher trusts nothing in the table that the stream does not
    // confirm: frames, records and lengths must agree with it exactly.
    void compare_table_with_stream() {
        const EntryTable& table = *report_.table;
        std::vector<std::string>& problems = report_.problems;
        // The table's frame comes first.
        const std::size_t data_frames = report_.frames.empty() ? 0 : report_.frames.size() - 1;
        if (table.frames.size() > data_frames) {
            problems.push_back("the entry table lists " + std::to_string(table.frames.size()) +
                               " data frames; the attached data holds " + std::to_string(data_frames));
        }
        for (std::size_t i = 0; i < std::min(table.frames.size(), data_frames); ++i) {
            const InspectedFrame& frame = report_.frames[i + 1];
            const TableFrame& listed = table.frames[i];
            if (frame.skippable || frame.compressed_size != listed.compressed_size ||
                frame.decoded_size != listed.decoded_size) {
                problems.push_back("the entry table gives frame #" + std::to_string(i + 2) + " " +
                                   std::to_string(listed.compressed_size) + " bytes decoding to " +
                                   std::to_string(listed.decoded_size) + "; it is " +
                                   std::to_string(frame.compressed_size) + " bytes decoding to " +
                                   std::to_string(frame.decoded_size));
            }
            if (!frame.skippable && frame.window_size > (std::uint64_t{1} << std::min(table.window_log, 63u))) {
                problems.push_back("frame #" + std::to_string(i + 2) + " needs a window above the entry table's 2^" +
                                   std::to_string(table.window_log));
            }
        }
        const std::uint64_t stream_length = report_.end_marker_offset ? *report_.end_marker_offset + 2 : 0;
        if (table.stream_length != stream_length) {
            problems.push_back("the entry table gives a stream of " + std::to_string(table.stream_length) +
                               " bytes; the entries and end marker take " + std::to_string(stream_length));
        }
        if (table.entries.size() != report_.entries.size()) {
            problems.push_back("the entry table lists " + std::to_string(table.entries.size()) +
                               " entries; the stream holds " + std::to_string(report_.entries.size()));
        }
        for (std::size_t i = 0; i < std::min(table.entries.size(), report_.entries.size()); ++i) {
            const TableEntry& listed = table.entries[i];
            const ParsedEntry& found = report_.entries[i];
            if (listed.name != found.name || listed.size != found.size || listed.offset != found.offset) {
                problems.push_back("the entry table gives entry #" + std::to_string(i + 1) + " as " +
                                   quote(listed.name) + ", " + std::to_string(listed.size) + " bytes at " +
                                   std::to_string(listed.offset) + "; the stream holds " + quote(found.name) +
                                   ", " + std::to_string(found.size) + " bytes at " + std::to_string(found.offset));
                break;  // every later offset differs as well
            }
        }
    }

    InspectReport& report_;
    RegionReader reader_;
    std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder_;
    std::vector<unsigned char> output_;
    EntryStreamParser parser_;
};

std::string count_of(std::size_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// A file that is neither a Windows executable nor attached data: what it is,
// where its first bytes tell; nothing for one that may be either.
std::optional<std::string> other_kind_of_file(const std::vector<unsigned char>& head) {
    const auto starts_with = [&](std::string_view magic) {
        return head.size() >= magic.size() && std::string_view(reinterpret_cast<const char*>(head.data()),
                                                               magic.size()) == magic;
    };
    if (starts_with("MZ") || starts_with(attached_signature)) return std::nullopt;
    if (starts_with("\x7F" "ELF")) {
        return "it is not a Windows executable but an ELF file (a Linux or other Unix program or library)";
    }
    return "it is not a Windows executable (those start with \"MZ\") nor attached data (which starts with \"" +
           std::string(attached_signature) + "\")";
}

// What an `exe --run` package starts: the program and its fixed arguments.
void print_run_program(const std::vector<ParsedEntry>& entries, std::ostream& out) {
    for (const ParsedEntry& entry : entries) {
        if (!entry.content) continue;
        if (entry.name == program_name_entry) out << "runs: " << quote(*entry.content) << "\n";
        if (entry.name != run_arguments_entry) continue;
        out << "fixed arguments:";
        for (std::size_t at = 0; at < entry.content->size();) {
            const std::size_t end = std::min(entry.content->find('\0', at), entry.content->size());
            out << " " << quote(entry.content->substr(at, end - at));
            at = end + 1;
        }
        out << "\n";
    }
}

}  // namespace

InspectReport inspect_file(const std::filesystem::path& path) {
    InspectReport report;
    report.path = path;
    FileReader file(path);
    FileRegion region{0, file.size()};

    const auto magic = file.read_exact(0, std::min<std::uint64_t>(4, file.size()));
    if (const auto other = other_kind_of_file(magic)) {
        report.other_kind_of_file = true;
        report.problems.push_back(*other);
        return report;
    }
    if (magic.size() >= 2 && magic[0] == 'M' && magic[1] == 'Z') {
        PeImage image(file);  // a file cut short within its headers is an InputError
        const std::uint64_t described = image.described_file_size();
        const bool cut_short = file.size() < described;
        if (cut_short) {
            report.problems.push_back("the file is cut short: it ends after " + std::to_string(file.size()) +
                                      " bytes, but its headers describe " + std::to_string(described) + " (" +
                                      std::to_string(described - file.size()) +
                                      " missing); Windows will not start it");
        }
        try {
            report.resource = image.find_resource(resource_type_rcdata, attached_resource_id);
        } catch (const InputError&) {
            if (!cut_short) throw;
            report.problems.push_back("its resource directory lies in the missing part");
            return report;
        }
        if (!report.resource) {
            report.problems.push_back("the executable has no RT_RCDATA resource " +
                                      std::to_string(attached_resource_id));
            return report;
        }
        region = *report.resource;
        const std::uint64_t present = file.size() > region.offset ? file.size() - region.offset : 0;
        if (present < region.size) {
            report.problems.push_back("resource " + std::to_string(attached_resource_id) + " holds " +
                                      std::to_string(region.size) + " bytes from file offset " +
                                      std::to_string(region.offset) + ", but only " + std::to_string(present) +
                                      " of them are in the file");
            region.size = present;
            if (present == 0) return report;
        }
    }
    report.attached_size = region.size;
    AttachedDataInspector(report, file, region).run();
    return report;
}

void print_report(const InspectReport& report, std::ostream& out) {
    out << quote(report.path) << ": ";
    if (report.other_kind_of_file) {
        out << "not a package\nresult: " << report.problems.front() << "\n";
        return;
    }
    if (report.resource) {
        out << "resource " << attached_resource_id << " at file offset " << report.resource->offset << ", ";
    }
    out << report.attached_size << " bytes of attached data\n";

    for (std::size_t i = 0; i < report.frames.size(); ++i) {
        const InspectedFrame& frame = report.frames[i];
        out << "frame #" << i + 1 << ": offset " << frame.offset;
        if (frame.compressed_size) out << ", " << frame.compressed_size << " bytes";
        if (frame.skippable) {
            out << ", skippable\n";
            continue;
        }
        out << ", window " << frame.window_size << " bytes";
        if (frame.content_size) out << ", content " << *frame.content_size << " bytes";
        out << ", checksum " << (frame.checksum ? "yes" : "no") << "\n";
    }
    if (report.table) {
        const EntryTable& table = *report.table;
        out << "entry table: " << count_of(table.frames.size(), "data frame", "data frames") << ", "
            << count_of(table.entries.size(), "entry", "entries") << ", stream of " << table.stream_length
            << " bytes, windows up to 2^" << table.window_log << "\n";
        print_frame_listing(table, out);
    }
    out << "trailer: ";
    if (report.trailer_value) out << "present, value " << *report.trailer_value << "\n";
    else out << "none\n";

    for (const ParsedEntry& entry : report.entries) out << "  " << entry.size << "\t" << quote(entry.name) << "\n";
    print_run_program(report.entries, out);
    report.signatures.print(out);
    out << count_of(report.entries.size(), "entry", "entries") << ", " << report.content_bytes << " content bytes";
    if (report.end_marker_offset) {
        out << ", end marker at decoded offset " << *report.end_marker_offset << ", "
            << report.bytes_after_end_marker << " bytes after it";
    }
    out << "\n";

    if (report.clean()) {
        out << "result: decodes cleanly to its end marker\n";
        return;
    }
    out << "result: " << count_of(report.problems.size(), "problem", "problems") << "\n";
    for (const std::string& problem : report.problems) out << "  - " << problem << "\n";
}

}  // namespace zorvex
