// The attached data reader end to end: output window boundaries inside fields,
// frame layouts, checksums, window limits and data that is cut short or damaged.
#include "harness.h"
#include "unpacked_payload.h"

#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

using namespace harness;
using payload_test::random_bytes;
using payload_test::unpack;

namespace {

// msvcrt's standard output is in text mode: puts' line feed arrives as CR LF.
const std::string decode_message = "Error, couldn't decode attached data.\r\n";
constexpr size_t window_size = 131072;

// One decoding call of a reader that, like the launcher's, decodes into an
// empty 128 KiB window until the entry stream is used up.
struct decoding_call {
    size_t window_end;    // entry stream offset where this call's output ends
    bool filled;          // the call filled the whole window
    bool input_used_up;   // no compressed input is left after it
};

// The calls the launcher's reader makes on `compressed`, replayed with the same
// zstd version, so that a fixture can show it puts a boundary where it means to.
std::vector<decoding_call> decoding_calls(const bytes& compressed)
{
    ZSTD_DCtx* context = ZSTD_createDCtx();
    bytes window(window_size);
    ZSTD_inBuffer input = {compressed.data(), compressed.size(), 0};
    std::vector<decoding_call> calls;
    size_t produced = 0;
    bool filled = false;
    while ((input.pos < input.size || filled) && calls.size() < 100000) {
        ZSTD_outBuffer output = {window.data(), window.size(), 0};
        if (ZSTD_isError(ZSTD_decompressStream(context, &output, &input)))
            break;
        produced += output.pos;
        filled = output.pos == window.size();
        calls.push_back({produced, filled, input.pos == input.size});
    }
    ZSTD_freeDCtx(context);
    return calls;
}

bool has_window_end_at(const std::vector<decoding_call>& calls, size_t offset)
{
    return std::any_of(calls.begin(), calls.end(),
                       [&](const decoding_call& call) { return call.window_end == offset; });
}

size_t record_size(const entry& e)
{
    return 2 * e.name.size() + 2 + 8 + e.content.size();
}

// ---- Fields that cross, or end exactly at, the end of an output window ----

const std::wstring probe_name = L"probe\\unit.bin";  // 14 units: name 0..27, terminator 28..29
constexpr size_t probe_size_field = 30;                 // size 30..37, content 38..137
constexpr size_t probe_content_size = 100;

struct window_boundary {
    const char* label;
    size_t probe_bytes_before;  // bytes of the probe record in the window that ends
    friend void PrintTo(const window_boundary& b, std::ostream* out) { *out << b.label; }
};

class WindowBoundary : public testing::TestWithParam<window_boundary> {};

// The filler entry is sized so that the window boundary after the program
// library falls at the requested place of the probe record.
TEST_P(WindowBoundary, FieldIsJoinedAcrossWindows)
{
    entry library = {L"app.dll", program_library()};
    entry filler = {L"filler.bin", {}};
    size_t probe_start_minimum = record_size(library) + record_size(filler) + GetParam().probe_bytes_before;
    size_t boundary = (probe_start_minimum / window_size + 1) * window_size;
    filler.content = random_bytes(boundary - probe_start_minimum, 7);
    std::vector<entry> entries = {library, filler,
                                  {probe_name, random_bytes(probe_content_size, 8)},
                                  {L"after.txt", text_bytes("after the probe")}};

    bytes compressed = compress(entry_stream(entries));
    ASSERT_TRUE(has_window_end_at(decoding_calls(compressed), boundary))
        << "the fixture no longer puts a window boundary at " << boundary;

    auto unpacked = unpack(packaged_launcher(scratch_directory(), attached_data(compressed)));
    payload_test::expect_unpacked(unpacked, entries);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, WindowBoundary,
    testing::Values(window_boundary{"name_unit_across", 5},
                    window_boundary{"name_unit_ends_window", 6},
                    window_boundary{"terminator_across", 29},
                    window_boundary{"size_field_across", probe_size_field + 3},
                    window_boundary{"size_field_ends_window", probe_size_field + 8},
                    window_boundary{"content_ends_window", probe_size_field + 8 + probe_content_size}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- A record that ends exactly where a filled window ends ----
//
// The decoding call that fills the window also decodes the next block, here
// the one that holds only the end marker, and keeps its two bytes. At the end
// of a frame zstd (1.5.4) then reports the frame's last input byte as not yet
// consumed, so the reader sees input left and calls again. Where the frame is
// cut short after its last block, though, the input is used up while the end
// marker is still inside the decoder: only the knowledge that the last call
// filled the window, kept from the request that made that call, brings it out.

// The decoding calls of `compressed` include one that fills the window with
// the last record's end and leaves the end marker in the decoder.
bool end_marker_held_after_filled_window(const bytes& compressed, const bytes& stream,
                                         bool input_used_up)
{
    auto calls = decoding_calls(compressed);
    return std::any_of(calls.begin(), calls.end(), [&](const decoding_call& call) {
        return call.window_end == stream.size() - 2 && call.filled && call.input_used_up == input_used_up;
    });
}

// The program library with trailing bytes, which the loader ignores, so that
// its record fills a whole number of output windows.
entry library_filling_windows()
{
    entry library = {L"app.dll", program_library()};
    size_t windows = record_size(library) / window_size + 1;
    bytes tail = random_bytes(windows * window_size - record_size(library), 3);
    library.content.insert(library.content.end(), tail.begin(), tail.end());
    return library;
}

TEST(Reader, EndMarkerAfterFilledWindowIsRead)
{
    std::vector<entry> entries = {library_filling_windows()};
    bytes stream = entry_stream(entries);
    bytes compressed = compress(stream);
    ASSERT_TRUE(end_marker_held_after_filled_window(compressed, stream, false));

    auto unpacked = unpack(packaged_launcher(scratch_directory(), attached_data(compressed)));
    payload_test::expect_unpacked(unpacked, entries);
}

TEST(Reader, SingleRecordOfOneWindowIsUnpackedCompletely)
{
    // 7 name units, terminator, size and content: 131,072 bytes in all.
    std::vector<entry> entries = {{L"app.dll", random_bytes(window_size - 14 - 2 - 8, 4)}};
    bytes stream = entry_stream(entries);
    bytes compressed = compress(stream);
    ASSERT_TRUE(end_marker_held_after_filled_window(compressed, stream, false));

    run_result result = run(packaged_launcher(scratch_directory(), attached_data(compressed)));
    // The parent read the end marker and started the child, which cannot load
    // random bytes as a library.
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Error, load DLL.", 0), 0u) << result.err;
}

// A frame whose content checksum is cut off, wholly or in part, is data cut
// short: wherever the last window ended, the run ends with the decode message.
struct checksum_cut {
    const char* label;
    size_t bytes_cut;
    bool window_aligned;
    friend void PrintTo(const checksum_cut& c, std::ostream* out) { *out << c.label; }
};

class ChecksumCutOff : public testing::TestWithParam<checksum_cut> {};

TEST_P(ChecksumCutOff, EndsWithDecodeMessage)
{
    bool window_aligned = GetParam().window_aligned;
    std::vector<entry> entries = {window_aligned ? library_filling_windows()
                                                 : entry{L"app.dll", program_library()}};
    bytes stream = entry_stream(entries);
    bytes compressed = compress(stream, {.checksum = true});
    compressed.resize(compressed.size() - GetParam().bytes_cut);
    if (GetParam().bytes_cut == 4)
        ASSERT_EQ(end_marker_held_after_filled_window(compressed, stream, true), window_aligned);

    run_result result = run(packaged_launcher(scratch_directory(), attached_data(compressed)));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ChecksumCutOff,
    testing::Values(checksum_cut{"one_byte", 1, false}, checksum_cut{"two_bytes", 2, false},
                    checksum_cut{"three_bytes", 3, false}, checksum_cut{"all_four", 4, false},
                    checksum_cut{"one_byte_last_window_filled", 1, true},
                    checksum_cut{"all_four_last_window_filled", 4, true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- The same entry stream in different frame layouts ----

enum class split { in_name_unit, in_size_field, in_content, in_end_marker };

struct frame_layout {
    const char* label;
    std::vector<split> splits;
    bool skippable_frames = false;
    bool checksum = false;
    bool trailer = false;
    friend void PrintTo(const frame_layout& layout, std::ostream* out) { *out << layout.label; }
};

class FrameLayout : public testing::TestWithParam<frame_layout> {};

TEST_P(FrameLayout, UnpacksTheSameFiles)
{
    std::vector<entry> entries = {{L"app.dll", program_library()},
                                  {L"docs\\read me.txt", text_bytes("the same files in every layout")},
                                  {L"data\\blob.bin", random_bytes(200000, 5)},
                                  {L"empty.txt", {}}};
    bytes stream = entry_stream(entries);
    size_t second = record_size(entries[0]);
    size_t third = second + record_size(entries[1]);
    size_t third_size_field = third + 2 * entries[2].name.size() + 2;
    std::vector<size_t> frame_starts;
    for (split at : GetParam().splits) {
        switch (at) {
        case split::in_name_unit: frame_starts.push_back(second + 3); break;
        case split::in_size_field: frame_starts.push_back(third_size_field + 3); break;
        case split::in_content: frame_starts.push_back(third_size_field + 8 + 70001); break;
        case split::in_end_marker: frame_starts.push_back(stream.size() - 1); break;
        }
    }
    bytes compressed = compress(stream, {.checksum = GetParam().checksum,
                                         .frame_starts = frame_starts,
                                         .skippable_frames = GetParam().skippable_frames});
    bytes data = attached_data(compressed, GetParam().trailer);

    payload_test::expect_unpacked(unpack(packaged_launcher(scratch_directory(), data)), entries);
}

const std::vector<split> every_field = {split::in_name_unit, split::in_size_field, split::in_content,
                                        split::in_end_marker};

INSTANTIATE_TEST_SUITE_P(
    Reader, FrameLayout,
    testing::Values(frame_layout{.label = "one_frame"},
                    frame_layout{.label = "split_in_name_unit", .splits = {split::in_name_unit}},
                    frame_layout{.label = "split_in_size_field", .splits = {split::in_size_field}},
                    frame_layout{.label = "split_in_every_field", .splits = every_field},
                    frame_layout{.label = "skippable_around_one_frame", .skippable_frames = true},
                    frame_layout{.label = "skippable_between_split_frames", .splits = every_field,
                                 .skippable_frames = true},
                    frame_layout{.label = "checksums_on_split_frames", .splits = every_field,
                                 .checksum = true},
                    frame_layout{.label = "trailer", .trailer = true},
                    frame_layout{.label = "trailer_after_everything", .splits = every_field,
                                 .skippable_frames = true, .checksum = true, .trailer = true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Damaged and unusual frames ----

TEST(Reader, ChangedContentByteFailsTheChecksum)
{
    bytes content = random_bytes(3000, 6);
    bytes compressed = compress(entry_stream({{L"app.dll", content}}), {.checksum = true});
    // Random content is stored verbatim, so one byte of it can be changed
    // without breaking the block: only the checksum can tell.
    auto found = std::search(compressed.begin(), compressed.end(), content.begin() + 1000,
                             content.begin() + 1032);
    ASSERT_NE(found, compressed.end()) << "the content is no longer stored verbatim";
    *found ^= 0x01;
    bytes decoded(content.size() + 100);
    size_t result = ZSTD_decompress(decoded.data(), decoded.size(), compressed.data(), compressed.size());
    ASSERT_EQ(ZSTD_getErrorCode(result), ZSTD_error_checksum_wrong);

    run_result run_with_bad_checksum = run(packaged_launcher(scratch_directory(), attached_data(compressed)));
    EXPECT_EQ(run_with_bad_checksum.exit_code, 2u);
    EXPECT_EQ(run_with_bad_checksum.out, decode_message);
}

// A frame written by hand: no content size, the given window descriptor, the
// stream in raw blocks of at most 128 KiB and, when given, that checksum.
bytes raw_frame(const bytes& stream, uint8_t window_descriptor, const bytes& checksum = {})
{
    uint8_t descriptor = checksum.empty() ? 0x00 : 0x04;
    bytes frame = {0x28, 0xB5, 0x2F, 0xFD, descriptor, window_descriptor};
    for (size_t start = 0; start < stream.size(); start += window_size) {
        size_t size = std::min(window_size, stream.size() - start);
        uint32_t header = (start + size == stream.size() ? 1 : 0) | static_cast<uint32_t>(size) << 3;
        frame.insert(frame.end(), {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                                   static_cast<uint8_t>(header >> 16)});
        frame.insert(frame.end(), stream.begin() + start, stream.begin() + start + size);
    }
    frame.insert(frame.end(), checksum.begin(), checksum.end());
    return frame;
}

// ---- The frame that holds the end marker is decoded to its end ----

std::vector<entry> eight_files()
{
    std::vector<entry> entries = {{L"app.dll", program_library()}};
    for (int i = 1; i < 8; ++i)
        entries.push_back({L"file" + std::to_wstring(i) + L".bin", random_bytes(100000 + i, 20 + i)});
    return entries;
}

size_t record_offset(const std::vector<entry>& entries, size_t index)
{
    size_t offset = 0;
    for (size_t i = 0; i < index; ++i)
        offset += record_size(entries[i]);
    return offset;
}

// Two zero bytes where the third record's name begins read as an early end
// marker. The frame's checksum is that of the undamaged stream, as damage in
// transit leaves it; only decoding the frame to its end can notice.
TEST(FrameEnd, EarlyEndMarkerInChecksummedFrameFails)
{
    std::vector<entry> entries = eight_files();
    bytes stream = entry_stream(entries);
    bytes compressed = compress(stream, {.checksum = true});
    bytes checksum(compressed.end() - 4, compressed.end());
    size_t third = record_offset(entries, 2);
    stream[third] = stream[third + 1] = 0;

    run_result result = run(packaged_launcher(scratch_directory(), attached_data(raw_frame(stream, 0x88, checksum))));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
}

// The second record's size enlarged so that it swallows the records after it
// up to a zero pair inside the last file's content, which then reads as the
// end marker. No checksum: the bytes left in the frame are what tells.
TEST(FrameEnd, EnlargedSizeFieldFails)
{
    std::vector<entry> entries = eight_files();
    entries.back().content[500] = entries.back().content[501] = 0;
    bytes stream = entry_stream(entries);
    size_t size_field = record_offset(entries, 1) + 2 * entries[1].name.size() + 2;
    size_t zero_pair = record_offset(entries, 7) + 2 * entries[7].name.size() + 2 + 8 + 500;
    uint64_t enlarged = zero_pair - (size_field + 8);
    for (int i = 0; i < 8; ++i)
        stream[size_field + i] = static_cast<uint8_t>(enlarged >> (8 * i));

    run_result result = run(packaged_launcher(scratch_directory(), attached_data(raw_frame(stream, 0x88))));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
}

// Bytes after the end marker in the same frame are damage; in a later frame,
// or in a skippable frame or trailer after it, they are never read.
TEST(FrameEnd, BytesAfterEndMarkerInItsFrameFail)
{
    bytes stream = entry_stream({{L"app.dll", program_library()}});
    stream.push_back(0x41);
    run_result result = run(packaged_launcher(scratch_directory(), attached_data(compress(stream))));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
}

TEST(FrameEnd, FramesAfterTheEndMarkersFrameStayUnread)
{
    std::vector<entry> entries = {{L"app.dll", program_library()}, {L"a.txt", text_bytes("a")}};
    bytes compressed = compress(entry_stream(entries), {.checksum = true});
    bytes garbage_frame = raw_frame(text_bytes("never read"), 0x88, text_bytes("XXXX"));
    compressed.insert(compressed.end(), garbage_frame.begin(), garbage_frame.end());
    payload_test::expect_unpacked(
        unpack(packaged_launcher(scratch_directory(), attached_data(compressed, /*trailer=*/true))),
        entries);
}

TEST(Reader, WindowOf128MiBIsAccepted)
{
    std::vector<entry> entries = {{L"app.dll", program_library()}, {L"small.txt", text_bytes("small")}};
    bytes data = attached_data(raw_frame(entry_stream(entries), 0x88));  // window log 27
    payload_test::expect_unpacked(unpack(packaged_launcher(scratch_directory(), data)), entries);
}

struct oversized_window {
    const char* label;
    uint8_t descriptor;
    friend void PrintTo(const oversized_window& w, std::ostream* out) { *out << w.label; }
};

class OversizedWindow : public testing::TestWithParam<oversized_window> {};

TEST_P(OversizedWindow, FailsEvenForSmallContent)
{
    bytes stream = entry_stream({{L"app.dll", text_bytes("small")}});
    bytes data = attached_data(raw_frame(stream, GetParam().descriptor));
    run_result result = run(packaged_launcher(scratch_directory(), data));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
    EXPECT_TRUE(result.left_behind.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reader, OversizedWindow,
    testing::Values(oversized_window{"log_28", 0x90},
                    oversized_window{"log_27_and_an_eighth", 0x89}),  // 2^27 + 2^24 bytes
    [](const auto& info) { return std::string(info.param.label); });

// ---- Data that ends too early ----

class CutShort : public testing::TestWithParam<double> {};

// The parameter is where the resource ends: a byte count when at least 1, a
// fraction of the whole when below 1, and bytes cut off the end when negative.
TEST_P(CutShort, EndsWithDecodeMessage)
{
    bytes data = package({{L"app.dll", program_library()},
                          {L"data\\blob.bin", random_bytes(100000, 9)},
                          {L"notes.txt", text_bytes("notes")}});
    double at = GetParam();
    size_t length = at >= 1 ? static_cast<size_t>(at)
                    : at > 0 ? static_cast<size_t>(at * data.size())
                             : data.size() - static_cast<size_t>(-at);
    data.resize(length);

    run_result result = run(packaged_launcher(scratch_directory(), data), {.timeout_ms = 60000});
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
    EXPECT_EQ(result.err, "");
}

// 3: the signature alone; 4 to 12: inside the frame header and the first block
// header; fractions: inside blocks; the last ones: the end of the last block.
INSTANTIATE_TEST_SUITE_P(Reader, CutShort,
                         testing::Values(3, 4, 6, 7, 8, 10, 12, 40, 0.25, 0.5, 0.75, -100, -3, -2, -1));

class MissingEndMarker : public testing::TestWithParam<bool> {};

TEST_P(MissingEndMarker, EndsWithDecodeMessage)
{
    bool trailer = GetParam();  // when present it is taken for the start of another frame
    bytes stream = entry_stream({{L"app.dll", program_library()}, {L"last.txt", text_bytes("last")}},
                                /*end_marker=*/false);
    bytes data = attached_data(compress(stream), trailer);
    run_result result = run(packaged_launcher(scratch_directory(), data), {.timeout_ms = 60000});
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
}

INSTANTIATE_TEST_SUITE_P(Reader, MissingEndMarker, testing::Bool(),
                         [](const auto& info) { return info.param ? "with_trailer" : "at_end_of_data"; });

}  // namespace
