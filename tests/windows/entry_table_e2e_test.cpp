// Attached data that opens with an entry table, which the parent decodes on
// every core: the same files as without one, frame bounds inside every field,
// damaged frames, tables that lie, names that share a file, and a file that
// cannot be opened while frames are being decoded.
#include "harness.h"
#include "unpacked_payload.h"

#include <gtest/gtest.h>
#include <zstd.h>

using namespace harness;
using payload_test::random_bytes;
using payload_test::unpack;

namespace {

const std::string decode_message = "Error, couldn't decode attached data.\r\n";

std::vector<entry> entries_across_frames()
{
    return {{L"app.dll", program_library()},
            {L"first.bin", random_bytes(300000, 1)},
            {L"data\\second.bin", random_bytes(500000, 2)},
            {L"data\\deeper\\text.txt", text_bytes(std::string(90000, 'z'))},
            {L"empty.txt", {}},
            {L"last.bin", random_bytes(400000, 3)}};
}

// Frame bounds every `step` bytes, plus one inside a name, one inside a size
// field and one inside the content of records after the program library.
std::vector<size_t> frame_starts(const bytes& stream, size_t step)
{
    std::vector<table_record> records = records_of(stream);
    std::vector<size_t> starts = {records[1].offset + 5, records[2].offset + 2 * records[2].name.size() + 2 + 3,
                                  records[3].offset + 100001};
    for (size_t at = step; at < stream.size(); at += step)
        starts.push_back(at);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

compression with_table(const bytes& stream, size_t step)
{
    return {.checksum = true, .frame_starts = step ? frame_starts(stream, step) : std::vector<size_t>{},
            .entry_table = true};
}

// ---- Round trips ----

struct layout {
    const char* label;
    size_t step;  // a frame bound every `step` bytes; 0: one frame
    bool table;
    bool content_sizes = true;  // in the frame headers
    friend void PrintTo(const layout& l, std::ostream* out) { *out << l.label; }
};

class EntryTableLayout : public testing::TestWithParam<layout> {};

TEST_P(EntryTableLayout, UnpacksTheSameFiles)
{
    std::vector<entry> entries = entries_across_frames();
    bytes stream = entry_stream(entries);
    compression options = with_table(stream, GetParam().step);
    options.entry_table = GetParam().table;
    options.content_size = GetParam().content_sizes;
    payload_test::expect_unpacked(unpack(packaged_launcher(scratch_directory(), attached_data(compress(stream, options)))),
                                  entries);
}

INSTANTIATE_TEST_SUITE_P(
    EntryTable, EntryTableLayout,
    testing::Values(layout{"one_frame", 0, true},
                    // More frames than decoders: each decodes several.
                    layout{"frames_of_64_kib", 65536, true},
                    layout{"frames_of_300_kb", 300000, true},
                    // The table gives the sizes the frame headers leave out.
                    layout{"frames_without_content_sizes", 200000, true, false},
                    // Data of older packers: the sequential reader.
                    layout{"frames_without_table", 200000, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Frames whose content needs a window that leaves room in the decoders'
// memory for one decoder alone (as `--long` data of a large application does):
// the main thread decodes every frame. The table's window is larger still.
TEST(EntryTable, WindowForOneDecoderUnpacksEveryFrame)
{
    std::vector<entry> entries = {{L"app.dll", program_library()},
                                  {L"zeros.bin", bytes(size_t{40} << 20)},
                                  {L"last.bin", random_bytes(300000, 4)}};
    bytes stream = entry_stream(entries);
    compression options = {.level = 1, .frame_starts = {size_t{17} << 20}, .entry_table = true};
    options.edit_table = [](entry_table& t) { t.window_log = 26; };
    payload_test::expect_unpacked(unpack(packaged_launcher(scratch_directory(), attached_data(compress(stream, options)))),
                                  entries);
}

// The layout of the previous release: frames of 8 MiB, windows of 1 MiB.
TEST(EntryTable, PreviousReleaseLayoutUnpacks)
{
    bytes mixed = random_bytes(size_t{3} << 20, 5);
    mixed.resize(size_t{14} << 20);  // zeros after the random bytes
    std::vector<entry> entries = {{L"app.dll", program_library()},
                                  {L"mixed.bin", mixed},
                                  {L"lib\\more.bin", random_bytes(size_t{1} << 20, 6)}};
    bytes stream = entry_stream(entries);
    compression options = {.level = 1, .window_log = 20, .entry_table = true, .table_window_log = 20};
    for (size_t at = size_t{8} << 20; at < stream.size(); at += size_t{8} << 20)
        options.frame_starts.push_back(at);
    payload_test::expect_unpacked(unpack(packaged_launcher(scratch_directory(), attached_data(compress(stream, options)))),
                                  entries);
}

// A failed run leaves nothing: no folder, no file, however far it got.
void expect_failed(const run_result& result, const std::string& out, const std::string& err_start = "")
{
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err.rfind(err_start, 0), 0u) << result.err;
    EXPECT_TRUE(result.left_behind.empty()) << narrow(result.left_behind.front());
}

// ---- Damaged frames ----

struct damage_case {
    const char* label;
    int frame;  // from the first; negative from the last
    void (*apply)(bytes& frame, size_t content_size);
    friend void PrintTo(const damage_case& d, std::ostream* out) { *out << d.label; }
};

void flip_content_byte(bytes& frame, size_t)
{
    frame[frame.size() - 40] ^= 0x20;  // inside the last block, before the checksum
}

// Rewrites the content size field of a frame's header (RFC 8878: 1, 2, 4 or
// 8 bytes after the descriptor, the window byte and the dictionary id; the
// 2-byte form holds the size less 256).
void set_content_size(bytes& frame, uint64_t size)
{
    uint8_t descriptor = frame[4];
    bool single_segment = descriptor & 0x20;
    const size_t dictionary_id_bytes[] = {0, 1, 2, 4};
    const size_t field_bytes[] = {single_segment ? 1u : 0u, 2, 4, 8};
    size_t at = 5 + (single_segment ? 0 : 1) + dictionary_id_bytes[descriptor & 3];
    size_t width = field_bytes[descriptor >> 6];
    ASSERT_NE(width, 0u) << "the frame has no content size field";
    if (width == 2)
        size -= 256;
    for (size_t i = 0; i < width; ++i)
        frame[at + i] = static_cast<uint8_t>(size >> (8 * i));
}

// A frame's bytes in attached data with a table: after the table and the
// frames before it.
struct frame_place {
    size_t offset;
    size_t length;
    size_t content_size;
};

frame_place place_of(const bytes& data, int frame)
{
    size_t at = 3 + 8 + (data[7] | data[8] << 8 | data[9] << 16 | size_t{data[10]} << 24);
    std::vector<frame_place> places;
    while (at < data.size()) {
        size_t length = ZSTD_findFrameCompressedSize(data.data() + at, data.size() - at);
        places.push_back({at, length, static_cast<size_t>(ZSTD_getFrameContentSize(data.data() + at, length))});
        at += length;
    }
    return places[frame >= 0 ? frame : places.size() + frame];
}

class DamagedFrame : public testing::TestWithParam<damage_case> {};

TEST_P(DamagedFrame, LeavesNothing)
{
    bytes stream = entry_stream(entries_across_frames());
    bytes data = attached_data(compress(stream, with_table(stream, 200000)));
    frame_place place = place_of(data, GetParam().frame);
    bytes frame(data.begin() + place.offset, data.begin() + place.offset + place.length);
    GetParam().apply(frame, place.content_size);
    std::copy(frame.begin(), frame.end(), data.begin() + place.offset);
    expect_failed(run(packaged_launcher(scratch_directory(), data)), decode_message);
}

INSTANTIATE_TEST_SUITE_P(
    EntryTable, DamagedFrame,
    testing::Values(damage_case{"content_in_first_frame", 0, flip_content_byte},
                    damage_case{"content_in_middle_frame", 4, flip_content_byte},
                    damage_case{"content_in_last_frame", -1, flip_content_byte},
                    damage_case{"size_one_more_in_first_frame", 0,
                                [](bytes& f, size_t size) { set_content_size(f, size + 1); }},
                    damage_case{"size_one_less_in_last_frame", -1,
                                [](bytes& f, size_t size) { set_content_size(f, size - 1); }}),
    [](const auto& info) { return std::string(info.param.label); });

// A frame whose window is larger than its content needs, or than the
// table's, is damage: the packer's never are. Frames of 200,000 bytes, which
// need 2^18, compressed with 4 KiB windows so that each header holds its
// window; the first such frame's is raised to the log given.
struct frame_window {
    const char* label;
    int window_log;
    bool unpacks;
    friend void PrintTo(const frame_window& w, std::ostream* out) { *out << w.label; }
};

class FrameWindow : public testing::TestWithParam<frame_window> {};

TEST_P(FrameWindow, AboveWhatItsContentNeedsIsTheDecodeMessage)
{
    std::vector<entry> entries = entries_across_frames();
    bytes stream = entry_stream(entries);
    compression options = with_table(stream, 200000);
    options.window_log = 12;
    bytes data = attached_data(compress(stream, options));
    frame_place place = place_of(data, 0);
    for (int frame = 1; place.content_size != 200000; ++frame)
        place = place_of(data, frame);
    ASSERT_EQ(data[place.offset + 4] & 0x20, 0) << "a single-segment frame has no window byte";
    data[place.offset + 5] = static_cast<uint8_t>((GetParam().window_log - 10) << 3);
    if (GetParam().unpacks)
        payload_test::expect_unpacked(unpack(packaged_launcher(scratch_directory(), data)), entries);
    else
        expect_failed(run(packaged_launcher(scratch_directory(), data)), decode_message);
}

INSTANTIATE_TEST_SUITE_P(EntryTable, FrameWindow,
                         testing::Values(frame_window{"what_the_content_needs", 18, true},
                                         frame_window{"twice_what_the_content_needs", 19, false},
                                         frame_window{"above_the_tables", 22, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Tables that lie ----

struct lie {
    const char* label;
    void (*edit)(entry_table& table);
    size_t step = 200000;  // frames' decoded size
    friend void PrintTo(const lie& l, std::ostream* out) { *out << l.label; }
};

// Offsets as the records' names and sizes place them, the stream length kept.
void replace_records(entry_table& table)
{
    uint64_t offset = 0;
    for (table_record& record : table.records) {
        record.offset = offset;
        offset += 2 * record.name.size() + 2 + 8 + record.size;
    }
}

const lie lies[] = {
    {"offset_past_the_stream", [](entry_table& t) { t.records[2].offset = t.stream_length + 100; }},
    {"overlapping_records", [](entry_table& t) { t.records[3].offset -= 7; }},
    {"gap_between_records", [](entry_table& t) { t.records[3].offset += 1; }},
    // Sizes that still add up to the stream: only the data shows them wrong.
    {"sizes_that_disagree_with_the_data", [](entry_table& t) {
         t.records[1].size += 1;
         t.records[2].size -= 1;
         replace_records(t);
     }},
    {"name_that_differs_from_the_stream", [](entry_table& t) { t.records[2].name[2] = L'X'; }},
    {"name_of_the_last_record_differs", [](entry_table& t) { t.records.back().name[0] = L'L'; }},
    {"names_of_two_records_swapped", [](entry_table& t) {
         std::swap(t.records[1], t.records[5]);
         replace_records(t);
     }},
    {"unsafe_name", [](entry_table& t) { t.records[2].name = L"..\\second.bin"; }},
    {"record_left_out", [](entry_table& t) { t.records.pop_back(); }},
    {"stream_one_byte_longer", [](entry_table& t) { t.stream_length += 1; }},
    {"frame_one_byte_longer", [](entry_table& t) { t.frames[1].compressed_size += 1; }},
    {"frame_one_byte_shorter", [](entry_table& t) { t.frames[1].compressed_size -= 1; }},
    {"decoded_sizes_shifted", [](entry_table& t) {
         t.frames[1].decoded_size += 1;
         t.frames[2].decoded_size -= 1;
     }},
    {"frame_left_out", [](entry_table& t) {
         t.frames[t.frames.size() - 2].decoded_size += t.frames.back().decoded_size;
         t.frames.pop_back();
     }},
    // zstd holds a window only for a frame larger than a decoder's piece.
    {"window_smaller_than_the_frame", [](entry_table& t) { t.window_log = 10; }, 0},
};

class LyingTable : public testing::TestWithParam<lie> {};

TEST_P(LyingTable, IsTheDecodeMessageAndLeavesNothing)
{
    bytes stream = entry_stream(entries_across_frames());
    compression options = with_table(stream, GetParam().step);
    options.edit_table = GetParam().edit;
    expect_failed(run(packaged_launcher(scratch_directory(), attached_data(compress(stream, options)))),
                  decode_message);
}

INSTANTIATE_TEST_SUITE_P(EntryTable, LyingTable, testing::ValuesIn(lies),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Other runs ----

// The frame that ends the stream holds more after the end marker.
TEST(EntryTable, BytesAfterTheEndMarkerFail)
{
    bytes stream = entry_stream(entries_across_frames());
    compression options = with_table(stream, 200000);
    stream.insert(stream.end(), {'x', 'y'});
    options.edit_table = [](entry_table& t) {
        t.stream_length += 2;
        t.frames.back().decoded_size += 2;
    };
    expect_failed(run(packaged_launcher(scratch_directory(), attached_data(compress(stream, options)))),
                  decode_message);
}

// Frames after those the table lists stay unread, even damaged ones.
TEST(EntryTable, FramesAfterTheListedOnesStayUnread)
{
    std::vector<entry> entries = entries_across_frames();
    bytes stream = entry_stream(entries);
    bytes compressed = compress(stream, with_table(stream, 200000));
    bytes extra = compress(random_bytes(100000, 9), {.checksum = true});
    flip_content_byte(extra, 0);
    compressed.insert(compressed.end(), extra.begin(), extra.end());
    payload_test::expect_unpacked(unpack(packaged_launcher(scratch_directory(), attached_data(compressed))), entries);
}

// Two names of one file (letter case): it holds the later record's content,
// however the frames fall, as when records are written one after the other.
TEST(EntryTable, LaterRecordOfTheSameFileWins)
{
    bytes later = random_bytes(150000, 5);
    std::vector<entry> entries = {{L"app.dll", program_library()},
                                  {L"Data.bin", random_bytes(420000, 4)},
                                  {L"middle.bin", random_bytes(90000, 6)},
                                  {L"data.BIN", later}};
    bytes stream = entry_stream(entries);
    payload_test::unpacked_run unpacked =
        unpack(packaged_launcher(scratch_directory(), attached_data(compress(stream, with_table(stream, 65536)))));
    EXPECT_EQ(unpacked.result.exit_code, 0u) << unpacked.result.out << unpacked.result.err;
    EXPECT_EQ(unpacked.tree, (std::vector<std::wstring>{L"Data.bin", L"app.dll", L"middle.bin"}));
    EXPECT_TRUE(unpacked.files[L"Data.bin"] == later) << unpacked.files[L"Data.bin"].size() << " bytes";
}

// A file that Windows cannot open, its folder's name being an earlier file's,
// while the other frames are being decoded: the open message, and nothing left.
TEST(EntryTable, FileThatCannotBeOpenedLeavesNothing)
{
    std::vector<entry> entries = entries_across_frames();
    entries.insert(entries.begin() + 3, {{L"folder", text_bytes("a file")}, {L"folder\\in.bin", text_bytes("never")}});
    bytes stream = entry_stream(entries);
    run_result result = run(packaged_launcher(scratch_directory(), attached_data(compress(stream, with_table(stream, 65536)))));
    expect_failed(result, "", "Error, failed to open '");
    EXPECT_NE(result.err.find("\\folder\\in.bin' for writing."), std::string::npos) << result.err;
}

}  // namespace
