// inspect: lists what attached data (or an .exe's resource 27) holds and
// says precisely where damaged data stops decoding.
#include <gtest/gtest.h>

#include <tuple>
#include <functional>

#include "data/entry_stream_parser.h"
#include "data/entry_table.h"
#include "pe_builder.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

// 40 bytes once encoded: 14 for the name, 2 for its terminator, 8 for the size and 16 of content.
// The tests below derive their split points and offsets from this length.
const std::string library_record = encode_record("app.dll", "MZ library bytes");
// Has to stay below library_record, since these globals are initialised in the order they are
// written. The second record adds 24 + 2 + 8 + 10 = 44 bytes, which makes 84.
const std::string two_entries = library_record + encode_record("sub\\data.txt", "0123456789");

// The plainest form of attached data: the three signature bytes and a single zstd frame, with
// neither entry table nor trailer.
std::string attached_from(const std::string& stream) { return "WQJ" + zstd_encode(stream); }

// Appends 11 bytes: three zeros, then the value in 8 bytes, little-endian. The value is a
// parameter so that a case can store a wrong one.
std::string with_trailer(std::string attached, std::uint64_t value) {
    attached += std::string(3, '\0');
    for (int i = 0; i < 8; ++i) attached += static_cast<char>((value >> (8 * i)) & 0xFF);
    return attached;
}

// The right value is the offset at which the value itself begins, 8 bytes before the end of the
// result. After 100 bytes of attached data it is 103: the zeros fill 100 to 102 and the value 103
// to 110.
std::string with_trailer(const std::string& attached) { return with_trailer(attached, attached.size() + 11 - 8); }

// Two frames split inside the second record's name, after an entry table
// that `edit` may make lie.
std::string with_table(const std::function<void(EntryTable&)>& edit = {}) {
    const std::string stream = two_entries + end_marker;
    // 45 bytes: the first record's 40 and 5 of the next name, which is two UTF-16 units and half
    // of the third. The frame bound thus cuts through a code unit.
    const std::size_t split = library_record.size() + 5;
    const std::string frames[] = {zstd_encode(stream.substr(0, split)), zstd_encode(stream.substr(split))};
    EntryTable table;
    table.window_log = 21;
    // Only names and sizes are given here; the offsets start at 0 and place_entries fills them in.
    // It has to run before `edit`, so that an edit spoils one thing in a table that is otherwise
    // true.
    table.entries = {{u"app.dll", 16, 0}, {u"sub\\data.txt", 10, 0}};
    place_entries(table);
    // Compressed size first, then decoded size: 45 bytes in the first frame and 86 - 45 = 41 in
    // the second.
    table.frames = {{frames[0].size(), split}, {frames[1].size(), stream.size() - split}};
    // An empty function tests as false, so with_table() without an argument keeps the truthful
    // table.
    if (edit) edit(table);
    // The frames were compressed before the edit and are appended unchanged, so the table alone
    // can be at odds with the data.
    return "WQJ" + encode_entry_table(table) + frames[0] + frames[1];
}

// Reuses one file name, so a second call with the same folder replaces the earlier content.
RunResult inspect(const ScratchFolder& scratch, const std::string& content) {
    write_file(scratch / "data.bin", content);
    return run_packer({"inspect", scratch / "data.bin"});
}

TEST(Inspect, ListsWhatThePackerWrote) {
    ScratchFolder scratch;
    // The names expected below are relative to the folder passed in: `in` itself does not appear,
    // and subfolders are joined by a backslash as on Windows.
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "sub" / "x.txt", "twelve bytes");
    // An empty file must still be listed, with a size of 0, rather than dropped.
    write_file(scratch / "in" / "empty", "");
    const RunResult packed =
        run_packer({"data", scratch / "app.dll", scratch / "in", "-o", scratch / "o", "--trailer"});
    ASSERT_EQ(packed.exit_status, 0) << packed.err;

    const RunResult result = run_packer({"inspect", scratch / "o"});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    for (const std::string& line : {std::to_string(valid_library().size()) + "\t'app.dll'", std::string("0\t'empty'"),
                                    std::string("12\t'sub\\x.txt'"), std::string("3 entries")}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << "missing '" << line << "' in:\n" << result.out;
    }
    EXPECT_NE(result.out.find("trailer: present"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("entry table: 1 data frame, 3 entries"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("checksum yes"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("decodes cleanly"), std::string::npos) << result.out;
}

TEST(Inspect, ReadsResource27OfAnExecutable) {
    ScratchFolder scratch;
    // Without an entry table, so the listing has to come from decoding the stream itself.
    const std::string attached = attached_from(two_entries + end_marker);
    const RunResult result = inspect(scratch, build_pe({.dll = false, .exports = {}, .resource_27 = attached}));
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("resource 27 at file offset"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("10\t'sub\\data.txt'"), std::string::npos) << result.out;
}

TEST(Inspect, ChecksAnEntryTableThatTellsTheTruth) {
    ScratchFolder scratch;
    const RunResult result = inspect(scratch, with_table());
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    // The stream is 84 + 2 = 86 bytes with its end marker, and 2^21 repeats the window_log of 21
    // set in with_table. That figure is the table's own claim; the windows of the frames are
    // reported separately.
    const std::string line = "entry table: 2 data frames, 2 entries, stream of " +
                             std::to_string((two_entries + end_marker).size()) + " bytes, windows up to 2^21";
    EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
}

// Each data frame with its window and the files it holds, a file split by
// a frame bound in both; then what a start's decoders need for the frames'
// windows, which content this small keeps at zstd's least, 1 KiB.
TEST(Inspect, ListsEachFramesFilesAndTheMemoryAStartNeeds) {
    ScratchFolder scratch;
    const RunResult result = inspect(scratch, with_table());
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    // With these records split is 45 and stream is 86.
    const std::size_t split = library_record.size() + 5, stream = (two_entries + end_marker).size();
    const std::string expected =
        "data frame 1: stream bytes 0 to " + std::to_string(split) + " (" + std::to_string(split) + "), ";
    const std::size_t first = result.out.find(expected);
    // Needed before the substr below, which throws when given npos as its start.
    ASSERT_NE(first, std::string::npos) << result.out;
    // Confines the search to the part between the first data frame and the trailer line, so that a
    // name or number printed elsewhere in the output cannot satisfy it.
    const std::string listing = result.out.substr(first, result.out.find("trailer:") - first);
    // The line breaks inside the expected text matter: they tie each file list to the window line
    // just above it. The first frame ends within the second record's name, so it holds none of
    // that file's content, hence "(its header only)"; the second frame lists the file plainly.
    for (const std::string& line :
         {std::string("window at most 1024 bytes\n    'app.dll'\n    'sub\\data.txt' (its header only)\n"),
          "data frame 2: stream bytes " + std::to_string(split) + " to " + std::to_string(stream),
          std::string("window at most 1024 bytes\n    'sub\\data.txt'\nmemory a start needs: "),
          std::string("windows up to 1024 bytes"), std::string("up to 2 decoders")}) {
        EXPECT_NE(listing.find(line), std::string::npos) << "missing '" << line << "' in:\n" << listing;
    }
}

TEST(Inspect, AcceptsSeveralFramesAndATrailer) {
    ScratchFolder scratch;
    const std::string stream = two_entries + end_marker;
    const std::size_t split = library_record.size() + 5;  // inside the second record's name
    // No entry table here, so nothing announces the frame bounds. The trailer goes on last because
    // its value counts all bytes before it, both frames included.
    const std::string attached =
        with_trailer("WQJ" + zstd_encode(stream.substr(0, split)) + zstd_encode(stream.substr(split)));
    const RunResult result = inspect(scratch, attached);
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("frame #2"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("2 entries"), std::string::npos) << result.out;
}

// A file of some 6 KB whose frame decodes to 5.6 million empty entries:
// listed as they are read, in memory that does not grow with them. (The
// sanitized build, which checks no memory limit, lists fewer in its time.)
TEST(Inspect, ListsMillionsOfEntriesOfASmallFileInLittleMemory) {
    // 12 bytes: 2 for the name, 2 for its terminator, 8 for the size, no content. 5,600,000 of
    // them decode to 67,200,000 bytes.
    const std::string record = encode_record("a", "");
    const std::size_t count = sanitized_build ? 200'000 : 5'600'000;
    std::string stream;
    // Sized up front so that building the stream does not copy it again and again as it grows.
    stream.reserve(record.size() * count + end_marker.size());
    for (std::size_t i = 0; i < count; ++i) stream += record;
    stream += end_marker;
    const std::string attached = attached_from(stream);
    // Makes sure the premise holds: if the records did not compress this well, the test would no
    // longer show a small file with a huge listing.
    ASSERT_LT(attached.size(), 8 * 1024u);

    ScratchFolder scratch;
    write_file(scratch / "data.bin", attached);
    // Calls run_packer directly instead of through inspect, which has no way to pass limits.
    const RunResult result = run_packer({"inspect", scratch / "data.bin"}, within_limits(64));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The whole tail is spelled out, from the last entry to the final line. The end marker takes
    // the last 2 bytes of the stream, so its offset is the size less 2, or 67,200,000 for the full
    // count.
    const std::string end = "\n  0\t'a'\ntrailer: none\n" + std::to_string(count) + " entries, 0 content bytes, end marker at decoded offset " +
                            std::to_string(stream.size() - 2) +
                            ", 0 bytes after it\nsignatures of the 0 programs and DLLs:\n0 unsigned\nresult: decodes cleanly to its end marker\n";
    // On failure just the last 300 characters are printed, as the output has a line per entry; the
    // min keeps the start from wrapping below zero when the output is shorter than that.
    EXPECT_TRUE(result.out.ends_with(end)) << result.out.substr(result.out.size() - std::min<std::size_t>(result.out.size(), 300));
}

struct DamageCase {
    std::string label;
    // Called inside the test, so the bytes are built only for the case being run and not while the
    // suite is being registered.
    std::function<std::string()> make;
    // Text that must occur in the output. Its numbers follow from the records: two_entries less 4
    // bytes is 80 long, and the second content starts at 40 + 24 + 2 + 8 = 74, so 6 of its 10
    // bytes are left.
    std::string problem;
};

void PrintTo(const DamageCase& test, std::ostream* out) { *out << test.label; }

class InspectDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(InspectDamage, ReportsTheProblemAndFails) {
    ScratchFolder scratch;
    const RunResult result = inspect(scratch, GetParam().make());
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    // Both streams are searched, so a case need not say whether its problem is part of the listing
    // or an error message.
    EXPECT_NE((result.out + result.err).find(GetParam().problem), std::string::npos) << result.out << result.err;
}

std::string truncated() {
    const std::string whole = attached_from(two_entries + end_marker);
    // Cuts the compressed bytes, so the frame itself is incomplete. The Stops... cases differ:
    // they compress a shortened stream into a whole frame.
    return whole.substr(0, whole.size() / 2);
}

std::string corrupted_checksum() {
    std::string whole = attached_from(two_entries + end_marker);
    // XOR with a non-zero value is bound to change the byte, and the length stays the same, so
    // this cannot pass for a truncated file.
    whole.back() ^= 0x55;
    return whole;
}

// The frame that is named need not be the one edited: with frame 1's compressed size one too
// large, frame 2 is expected a byte late, and it is frame #2 that gets reported. TableLacksAFrame
// adds a third frame to the table, while the data still holds two. The ELF signature is written as
// two literals because a hex escape takes in all hex digits that follow, and the E would become
// part of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, InspectDamage,
    ::testing::Values(
        DamageCase{"Truncated", truncated, "is cut short"},
        DamageCase{"NoEndMarker", [] { return attached_from(two_entries); }, "2 entries without an end marker"},
        DamageCase{"StopsInsideContent", [] { return attached_from(two_entries.substr(0, two_entries.size() - 4)); },
                   "inside the content of entry #2 'sub\\data.txt' (6 of 10 bytes)"},
        DamageCase{"StopsInsideName", [] { return attached_from(library_record + "a"); },
                   "inside the name of entry #2"},
        DamageCase{"WrongTrailerValue", [] { return with_trailer(attached_from(two_entries + end_marker), 7); },
                   "the trailer holds 7"},
        DamageCase{"NoSignature", [] { return "WQX" + zstd_encode(two_entries + end_marker); },
                   "not a package\nresult: it is not a Windows executable (those start with \"MZ\") nor attached data"},
        DamageCase{"LinuxProgram", [] { return std::string("\x7F" "ELF\x02\x01\x01") + std::string(64, '\0'); },
                   "result: it is not a Windows executable but an ELF file"},
        DamageCase{"JunkAfterFrame", [] { return attached_from(two_entries + end_marker) + "junk"; },
                   "4 bytes at offset"},
        DamageCase{"BytesAfterEndMarker", [] { return attached_from(two_entries + end_marker + "extra"); },
                   "5 decoded bytes follow the end marker"},
        DamageCase{"BadChecksum", corrupted_checksum, "does not decode"},
        DamageCase{"NameWindowsRefuses", [] { return attached_from(encode_record("a:b", "") + end_marker); },
                   "entry #1 'a:b': name contains the character ':'"},
        DamageCase{"ExecutableWithoutResource", [] { return build_pe({.dll = false}); },
                   "no RT_RCDATA resource 27"},
        // Entry tables that lie about the stream after them.
        DamageCase{"TableOffsetPastTheStream", [] { return with_table([](EntryTable& t) { t.entries[1].offset = 500; }); },
                   "the entry table gives entry #2 as 'sub\\data.txt', 10 bytes at 500; the stream holds"},
        DamageCase{"TableNameDiffers", [] { return with_table([](EntryTable& t) { t.entries[1].name[0] = u'S'; }); },
                   "gives entry #2 as 'Sub\\data.txt'"},
        DamageCase{"TableSizeDiffers", [] { return with_table([](EntryTable& t) { t.entries[0].size = 15; }); },
                   "gives entry #1 as 'app.dll', 15 bytes"},
        DamageCase{"TableFrameSizeDiffers",
                   [] { return with_table([](EntryTable& t) { t.frames[0].compressed_size += 1; }); },
                   "the entry table gives frame #2"},
        DamageCase{"TableStreamLength", [] { return with_table([](EntryTable& t) { t.stream_length += 1; }); },
                   "the entry table gives a stream of"},
        DamageCase{"TableLacksAFrame", [] { return with_table([](EntryTable& t) { t.frames.push_back({10, 10}); }); },
                   "lists 3 data frames; the attached data holds 2"},
        DamageCase{"TableNameTooLong",
                   [] { return with_table([](EntryTable& t) { t.entries[1].name.assign(1100, u'n'); }); },
                   "the entry table ends inside entry #2 of 2: its name runs past 1023 code units"},
        DamageCase{"TableWindowTooSmall", [] { return with_table([](EntryTable& t) { t.window_log = 9; }); },
                   "window log of 9"}),
    [](const auto& info) { return info.param.label; });

// An executable cut short anywhere is reported with the real sizes: the
// fixture's headers end at 0x200, its section (resource tree at 0x200, then
// resource 27) reaches to the end of the file.
struct CutCase {
    std::string label;
    // Returns how many bytes to keep, which must be less than the file size. The resource offset
    // is passed in because it is known only after the executable has been built.
    std::function<std::size_t(std::size_t resource_at, std::size_t file_size)> cut;
    // "{N}" stands for the length cut to, "{M}" for the full length, "{L}" for
    // the bytes missing, "{R}" and "{S}" for the resource's offset and size.
    std::string message;
};

void PrintTo(const CutCase& test, std::ostream* out) { *out << test.label; }

class InspectCutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(InspectCutShort, NamesTheRealSizes) {
    const CutCase& test = GetParam();
    const std::string attached = attached_from(two_entries + encode_record("big", std::string(3000, 'x')) + end_marker);
    const std::string whole = build_pe({.dll = false, .exports = {}, .resource_27 = attached});
    // Searched for instead of computed, so the test does not depend on how large the resource tree
    // before it is.
    const std::size_t resource_at = whole.find(attached);
    ASSERT_NE(resource_at, std::string::npos);
    const std::size_t length = test.cut(resource_at, whole.size());
    // A cut that removes nothing would leave a valid file and test something else.
    ASSERT_LT(length, whole.size());

    ScratchFolder scratch;
    const RunResult result = inspect(scratch, whole.substr(0, length));
    std::string message = test.message;
    for (const auto& [mark, value] : {std::pair{"{N}", length}, std::pair{"{M}", whole.size()},
                                      std::pair{"{R}", resource_at}, std::pair{"{L}", whole.size() - length},
                                      std::pair{"{S}", attached.size()}}) {
        // Each mark is three characters long and is replaced once at most, so a message may use a
        // mark only one time. Marks a message does not contain are skipped.
        if (const auto at = message.find(mark); at != std::string::npos) message.replace(at, 3, std::to_string(value));
    }
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(message), std::string::npos) << result.out << result.err;
    // These are the leading digits of 2^64 = 18446744073709551616. An unsigned subtraction that
    // goes slightly below zero prints as a number starting with them.
    EXPECT_EQ((result.out + result.err).find("18446744"), std::string::npos) << "a size that wrapped around";
}

// The cuts move forward through the file. 0x20, 0x42 and 0x160 (32, 66 and 352 bytes) fall inside
// the headers, so the full length cannot be told yet. At 0x200 the headers are complete and the
// message can name what is missing; 0x210 leaves 16 bytes of the resource tree. The next two are
// counted from the start of the resource, leaving 0 and 40 of its bytes, and the last drops a
// single byte at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, InspectCutShort,
    ::testing::Values(
        CutCase{"InTheDosHeader", [](auto, auto) { return 0x20; }, "cut short: it ends after 32 bytes"},
        CutCase{"InThePeSignature", [](auto, auto) { return 0x42; }, "cut short: it ends after 66 bytes"},
        CutCase{"InTheSectionTable", [](auto, auto) { return 0x160; }, "cut short: it ends after 352 bytes"},
        CutCase{"BeforeTheResourceTree", [](auto, auto) { return 0x200; },
                "ends after {N} bytes, but its headers describe {M} ({L} missing)"},
        CutCase{"InTheResourceTree", [](auto, auto) { return 0x210; }, "resource directory lies in the missing part"},
        CutCase{"AtTheResourceStart", [](auto at, auto) { return at; },
                "holds {S} bytes from file offset {R}, but only 0 of them are in the file"},
        CutCase{"InTheResource", [](auto at, auto) { return at + 40; },
                "from file offset {R}, but only 40 of them are in the file"},
        CutCase{"AfterTheResource", [](auto, auto size) { return size - 1; },
                "it ends after {N} bytes, but its headers describe {M} (1 missing); Windows will not start it"}),
    [](const auto& info) { return info.param.label; });

// What the parser tells: each record's number, name, size and offset, and its content.
struct EntriesSeen : EntryListener {
    // Number, name, size, offset and content in that order. As tuples, the whole history can be
    // compared with the expected one in a single check.
    std::vector<std::tuple<std::uint64_t, std::u16string, std::uint64_t, std::uint64_t, std::string>> entries;
    // True between entry_started and entry_ended. The handlers use it to check that entries do not
    // overlap and that content arrives only within one.
    bool inside = false;

    void entry_started(const ParsedEntry& entry) override {
        EXPECT_FALSE(inside) << "entry #" << entry.number << " started inside another";
        // The content starts empty and is collected by entry_content.
        entries.emplace_back(entry.number, entry.name, entry.size, entry.offset, "");
        inside = true;
    }
    void entry_content(std::span<const unsigned char> bytes) override {
        EXPECT_TRUE(inside);
        // Appends, because a split inside the content delivers it in more than one call. The last
        // element is the entry in progress, so entry_started must have come first.
        std::get<4>(entries.back()).append(bytes.begin(), bytes.end());
    }
    void entry_ended(const ParsedEntry& entry) override {
        // An end must belong to the entry started last.
        EXPECT_EQ(entry.number, std::get<0>(entries.back()));
        inside = false;
    }
};

// However the decoded stream is cut into pieces, the parser sees the same.
TEST(EntryStreamParser, PieceBoundariesDoNotMatter) {
    // The third record has no content, so an entry that ends as soon as its size is read is
    // covered too.
    const std::string stream = two_entries + encode_record("empty", "") + end_marker;
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    // Each record: its name's units twice over, the terminator (2), the size (8), the content.
    const decltype(EntriesSeen::entries) expected = {{1, u"app.dll", 16, 0, "MZ library bytes"},
                                                     {2, u"sub\\data.txt", 10, 40, "0123456789"},
                                                     {3, u"empty", 0, 84, ""}};
    // 40 + 44 + 20 bytes of records and 2 of end marker. If the encoding of a record changed, this
    // would fail before the offsets above gave 107 confusing failures.
    ASSERT_EQ(stream.size(), 104u + 2);

    // Runs from 0 to 106 inclusive, so either piece may be empty, and the cut also falls between
    // the two bytes of a code unit, within the 8-byte size and inside the end marker.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        EntriesSeen seen;
        // A new parser and listener for each split, since the parser carries its position from one
        // feed to the next.
        EntryStreamParser pieces(seen);
        pieces.feed(bytes, split);
        pieces.feed(bytes + split, stream.size() - split);
        EXPECT_FALSE(pieces.problem()) << "split at " << split;
        EXPECT_EQ(seen.entries, expected) << "split at " << split;
        // The last entry must have been closed, not merely started with the right values.
        EXPECT_FALSE(seen.inside) << "split at " << split;
        // Counted from the start of the whole stream, not from the start of the piece that holds
        // the marker.
        EXPECT_EQ(pieces.end_marker_offset(), 104u) << "split at " << split;
    }
}

}  // namespace
}  // namespace zorvex::testing
