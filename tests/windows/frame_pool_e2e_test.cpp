// Attached data of many frames, which the parent decodes on worker threads:
// the same files as one frame, frame bounds inside every field, damage in the
// first, a middle and the last frame, and content sizes missing or wrong.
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

// Where each record begins in the entry stream, and the stream's length last.
std::vector<size_t> record_starts(const std::vector<entry>& entries)
{
    std::vector<size_t> starts = {0};
    for (const entry& e : entries)
        starts.push_back(starts.back() + 2 * e.name.size() + 2 + 8 + e.content.size());
    starts.back() += 2;  // the end marker
    return starts;
}

// Frame bounds every `step` bytes, plus one inside a name, one inside a size
// field and one inside the content of records after the program library.
std::vector<size_t> frame_starts(const std::vector<entry>& entries, size_t step)
{
    std::vector<size_t> records = record_starts(entries);
    std::vector<size_t> starts = {records[1] + 5, records[2] + 2 * entries[2].name.size() + 2 + 3,
                                  records[3] + 100001};
    for (size_t at = step; at < records.back(); at += step)
        starts.push_back(at);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

bytes frame_of(const bytes& stream, size_t begin, size_t end, bool content_size)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
    bytes out(ZSTD_compressBound(end - begin));
    size_t written = ZSTD_compress2(context, out.data(), out.size(), stream.data() + begin, end - begin);
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(written));
    out.resize(written);
    return out;
}

struct framed {
    std::vector<size_t> bounds;  // stream offsets: frame i holds [bounds[i], bounds[i + 1])
    std::vector<bytes> frames;
};

constexpr size_t every_frame_has_it = SIZE_MAX, last_frame = SIZE_MAX - 1;

framed frames_of(const bytes& stream, std::vector<size_t> starts, size_t without_content_size = every_frame_has_it)
{
    framed f;
    f.bounds = starts;
    f.bounds.insert(f.bounds.begin(), 0);
    f.bounds.push_back(stream.size());
    for (size_t i = 0; i + 1 < f.bounds.size(); ++i)
    {
        bool last = i + 2 == f.bounds.size();
        bool leave_out = i == without_content_size || (last && without_content_size == last_frame);
        f.frames.push_back(frame_of(stream, f.bounds[i], f.bounds[i + 1], !leave_out));
    }
    return f;
}

bytes joined(const framed& f)
{
    bytes out;
    for (const bytes& frame : f.frames)
        out.insert(out.end(), frame.begin(), frame.end());
    return attached_data(out);
}

// ---- Round trips ----

struct layout {
    const char* label;
    size_t step;                        // a frame bound every `step` bytes; 0: one frame
    size_t without_content_size = every_frame_has_it;  // the frame whose header leaves its size out
    friend void PrintTo(const layout& l, std::ostream* out) { *out << l.label; }
};

class ManyFrames : public testing::TestWithParam<layout> {};

TEST_P(ManyFrames, UnpackTheSameFiles)
{
    std::vector<entry> entries = entries_across_frames();
    bytes stream = entry_stream(entries);
    std::vector<size_t> starts = GetParam().step ? frame_starts(entries, GetParam().step) : std::vector<size_t>{};
    framed f = frames_of(stream, starts, GetParam().without_content_size);
    payload_test::expect_unpacked(unpack(packaged_launcher(scratch_directory(), joined(f))), entries);
}

INSTANTIATE_TEST_SUITE_P(
    FramePool, ManyFrames,
    testing::Values(layout{"one_frame", 0},
                    // More frames than workers and slots: slots are reused.
                    layout{"frames_of_64_kib", 65536},
                    layout{"frames_of_300_kb", 300000},
                    // The headers cannot bound it: from there the sequential reader.
                    layout{"first_frame_without_content_size", 200000, 0},
                    layout{"middle_frame_without_content_size", 200000, 5},
                    layout{"last_frame_without_content_size", 200000, last_frame}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Damage: the files before it, then the decode message ----

enum class which_frame { first, middle, last };

struct damage_case {
    const char* label;
    which_frame frame;
    // Damages one frame's bytes.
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

void content_size_one_more(bytes& frame, size_t content_size)
{
    set_content_size(frame, content_size + 1);
}

void content_size_one_less(bytes& frame, size_t content_size)
{
    set_content_size(frame, content_size - 1);
}

class DamagedFrame : public testing::TestWithParam<damage_case> {};

// The frames before the damaged one are decoded and written in order, and
// the damage ends the run with the decode message before any child starts;
// the failed run then deletes what it wrote, so that nothing of it stays.
TEST_P(DamagedFrame, EndsWithTheDecodeMessageAndLeavesNothing)
{
    std::vector<entry> entries = entries_across_frames();
    bytes stream = entry_stream(entries);
    framed f = frames_of(stream, frame_starts(entries, 200000));
    size_t last = f.frames.size() - 1;
    size_t k = GetParam().frame == which_frame::first ? 0 : GetParam().frame == which_frame::last ? last : last / 2;
    GetParam().apply(f.frames[k], f.bounds[k + 1] - f.bounds[k]);

    payload_test::unpacked_run unpacked = unpack(packaged_launcher(scratch_directory(), joined(f)));
    EXPECT_EQ(unpacked.result.exit_code, 2u);
    EXPECT_EQ(unpacked.result.out, decode_message);
    EXPECT_TRUE(unpacked.tree.empty()) << "run_code was reached";
    EXPECT_TRUE(unpacked.result.left_behind.empty());
}

INSTANTIATE_TEST_SUITE_P(
    FramePool, DamagedFrame,
    testing::Values(damage_case{"content_in_first_frame", which_frame::first, flip_content_byte},
                    damage_case{"content_in_middle_frame", which_frame::middle, flip_content_byte},
                    damage_case{"content_in_last_frame", which_frame::last, flip_content_byte},
                    damage_case{"size_one_more_in_first_frame", which_frame::first, content_size_one_more},
                    damage_case{"size_one_more_in_middle_frame", which_frame::middle, content_size_one_more},
                    damage_case{"size_one_less_in_middle_frame", which_frame::middle, content_size_one_less},
                    damage_case{"size_one_less_in_last_frame", which_frame::last, content_size_one_less}),
    [](const auto& info) { return std::string(info.param.label); });

// The end marker's frame holds more after it: damaged, however well the
// frames decode.
TEST(FramePool, BytesAfterTheEndMarkerInItsFrameFail)
{
    std::vector<entry> entries = entries_across_frames();
    bytes stream = entry_stream(entries);
    stream.insert(stream.end(), {'x', 'y'});
    framed f = frames_of(stream, frame_starts(entries, 200000));
    run_result result = run(packaged_launcher(scratch_directory(), joined(f)));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
}

// Frames after the end marker's frame stay unread, even damaged ones, as with
// one frame: the workers may have decoded them, but their failure is not seen.
TEST(FramePool, DamagedFramesAfterTheEndMarkersFrameStayUnread)
{
    std::vector<entry> entries = entries_across_frames();
    bytes stream = entry_stream(entries);
    framed f = frames_of(stream, frame_starts(entries, 200000));
    bytes extra = frame_of(random_bytes(100000, 9), 0, 100000, true);
    flip_content_byte(extra, 0);
    f.frames.push_back(extra);
    payload_test::expect_unpacked(unpack(packaged_launcher(scratch_directory(), joined(f))), entries);
}

}  // namespace
