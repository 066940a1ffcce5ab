// The zstd frames the packer writes, read from their headers by hand: a
// window the launcher accepts, the checksum flag, bounded and independent
// frames, and the optional trailer.
#include <gtest/gtest.h>
#include <zstd.h>

#include "data/framed_compressor.h"
#include "pe_builder.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

struct FrameHeader {
    bool single_segment = false;
    bool checksum = false;
    std::uint64_t window_size = 0;
    std::uint64_t content_size = 0;
};

// RFC 8878 frame header: magic, descriptor, window descriptor, dictionary
// id, content size.
FrameHeader parse_frame_header(const std::string& frame) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(frame.at(at)); };
    EXPECT_EQ(frame.substr(0, 4), std::string("\x28\xb5\x2f\xfd", 4));
    const unsigned descriptor = byte(4);
    FrameHeader header;
    header.single_segment = descriptor & 0x20;
    header.checksum = descriptor & 0x04;
    std::size_t at = 5;
    if (!header.single_segment) {
        const unsigned exponent = byte(at) >> 3, mantissa = byte(at) & 7;
        const std::uint64_t base = std::uint64_t{1} << (10 + exponent);
        header.window_size = base + base / 8 * mantissa;
        ++at;
    }
    const unsigned dictionary_id_bytes[] = {0, 1, 2, 4};
    at += dictionary_id_bytes[descriptor & 3];
    const unsigned size_flag = descriptor >> 6;
    const unsigned content_size_bytes = size_flag == 0 ? (header.single_segment ? 1 : 0) : 1u << size_flag;
    for (unsigned i = content_size_bytes; i-- > 0;) header.content_size = (header.content_size << 8) | byte(at + i);
    if (content_size_bytes == 2) header.content_size += 256;
    if (header.single_segment) header.window_size = header.content_size;
    return header;
}

struct Packed {
    RunResult result;
    std::string attached;
};

Packed pack(const ScratchFolder& scratch, const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"data", scratch / "app.dll", scratch / "in", "-o", scratch / "out.bin"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Packed packed{run_packer(arguments), ""};
    EXPECT_EQ(packed.result.exit_status, 0) << packed.result.err;
    packed.attached = read_file(scratch / "out.bin");
    return packed;
}

class WindowLimit : public ::testing::TestWithParam<std::vector<std::string>> {};

// Content larger than 2^27 bytes in one frame: holding it in one segment, or
// with the window a high level asks for, would be refused by the launcher.
TEST_P(WindowLimit, NeverAbove2To27ForLargeInput) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "small.txt", "some text");
    write_file(scratch / "in" / "big.bin", "");
    fs::resize_file(scratch / "in" / "big.bin", (std::uint64_t{1} << 27) + (8 << 20));  // zeros, sparse

    std::vector<std::string> options = GetParam();
    options.insert(options.end(), {"--frame-size", "0"});
    const Packed packed = pack(scratch, options);
    const FrameHeader header = parse_frame_header(packed.attached.substr(3));
    EXPECT_FALSE(header.single_segment);
    EXPECT_LE(header.window_size, std::uint64_t{1} << 27);
    EXPECT_GT(header.content_size, std::uint64_t{1} << 27);

    // The reference decoder's default limit is that same 2^27 window.
    const auto entries = unpack_attached(packed.attached, false);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "big.bin");
    EXPECT_EQ(entries[1].content.size(), fs::file_size(scratch / "in" / "big.bin"));
    EXPECT_EQ(entries[1].content.find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(entries[2].content, "some text");
}

INSTANTIATE_TEST_SUITE_P(Levels, WindowLimit,
                         ::testing::Values(std::vector<std::string>{"--level", "19"},
                                           std::vector<std::string>{"--level", "22"},
                                           std::vector<std::string>{"--level", "22", "--long"}));

std::uint64_t read_le(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// The length of the entry table's skippable frame, which framed data opens with.
std::size_t table_frame_size(const std::string& attached) {
    if (attached.size() < 15 || read_le(attached, 3, 4) != 0x184D2A5B || attached.substr(11, 4) != "ZVT1") return 0;
    return 8 + read_le(attached, 7, 4);
}

// The data frames after the signature and any entry table, split by the
// reference library.
std::vector<std::string> frames_of(const std::string& attached) {
    std::vector<std::string> frames;
    for (std::size_t at = 3 + table_frame_size(attached); at < attached.size();) {
        const std::size_t size = ZSTD_findFrameCompressedSize(attached.data() + at, attached.size() - at);
        if (ZSTD_isError(size)) {
            ADD_FAILURE() << "no frame at " << at << ": " << ZSTD_getErrorName(size);
            break;
        }
        frames.push_back(attached.substr(at, size));
        at += size;
    }
    return frames;
}

// Compressible but not trivial: a few MiB of numbered lines.
std::string numbered_lines(std::size_t size) {
    std::string text;
    for (unsigned line = 0; text.size() < size; ++line) text += "line " + std::to_string(line * 7919u % 100003u) + "\n";
    text.resize(size);
    return text;
}

// Every frame but the last holds exactly the frame size, names its size and
// checksum in its header and decodes alone; joined they are the same entry
// stream as one frame holds.
TEST(Frames, BoundedIndependentAndJoinTheEntryStream) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "a.txt", numbered_lines(2500000));
    write_file(scratch / "in" / "b.txt", "after the frames' bounds");
    const std::string one_frame = pack(scratch, {"--level", "3", "--frame-size", "0"}).attached;
    const std::string stream = zstd_decode(one_frame.substr(3));
    ASSERT_EQ(frames_of(one_frame).size(), 1u);

    const std::string framed = pack(scratch, {"--level", "3", "--frame-size", "1"}).attached;
    const std::vector<std::string> frames = frames_of(framed);
    ASSERT_EQ(frames.size(), (stream.size() + (1 << 20) - 1) >> 20);
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameHeader header = parse_frame_header(frames[i]);
        EXPECT_TRUE(header.checksum);
        const std::uint64_t expected = i + 1 < frames.size() ? 1 << 20 : stream.size() - (i << 20);
        EXPECT_EQ(header.content_size, expected) << "frame " << i;
        std::string content(header.content_size, '\0');
        const std::size_t decoded = ZSTD_decompress(content.data(), content.size(), frames[i].data(), frames[i].size());
        ASSERT_FALSE(ZSTD_isError(decoded)) << "frame " << i << ": " << ZSTD_getErrorName(decoded);
        EXPECT_EQ(decoded, header.content_size);
        joined += content;
    }
    EXPECT_TRUE(joined == stream);
}

TEST(Frames, SameBytesForAnyThreadCount) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "a.txt", numbered_lines(3000000));
    const std::string one_thread = pack(scratch, {"--level", "3", "--frame-size", "1", "--threads", "1"}).attached;
    const std::string three_threads = pack(scratch, {"--level", "3", "--frame-size", "1", "--threads", "3"}).attached;
    EXPECT_GT(frames_of(one_thread).size(), 2u);
    EXPECT_TRUE(one_thread == three_threads);
}

// Data that fits one frame is one frame after its table, the same frame
// that --frame-size 0 writes without a table.
TEST(Frames, StreamThatFitsIsOneFrame) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "a.txt", numbered_lines(100000));
    const std::string by_default = pack(scratch, {}).attached;
    const std::string unframed = pack(scratch, {"--frame-size", "0"}).attached;
    EXPECT_EQ(frames_of(by_default).size(), 1u);
    EXPECT_EQ(table_frame_size(unframed), 0u);
    const std::size_t table = table_frame_size(by_default);
    ASSERT_GT(table, 0u);
    EXPECT_TRUE(by_default.substr(3 + table) == unframed.substr(3));
}

// The frames' size follows the stream: one frame below two of 16 MiB, then
// two even frames, more by twos only past 64 MiB a frame.
TEST(Frames, DefaultSizeFollowsTheStream) {
    constexpr std::uint64_t mib = 1 << 20;
    const struct {
        std::uint64_t stream, frames;
    } cases[] = {{10'000'000, 1},  {32 * mib - 1, 1},      {32 * mib, 2},        {101'044'104, 2},
                 {128 * mib, 2},   {128 * mib + 1, 4},     {1024 * mib, 16},     {1024 * mib + 1, 18}};
    for (const auto& c : cases) {
        const std::uint64_t size = frame_size_for(c.stream);
        EXPECT_EQ((c.stream + size - 1) / size, c.frames) << c.stream;
        EXPECT_LE(size, std::max(c.stream, max_frame_size)) << c.stream;
        EXPECT_LT(c.frames * size - c.stream, c.frames) << "uneven frames for " << c.stream;
    }
}

// By default a stream of two frames' worth is two frames of even size, each
// with the level's own window, which the table gives.
TEST(Frames, DefaultLayoutIsEvenFramesOfTheLevelsWindow) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "a.txt", numbered_lines(33 << 20));
    const std::string attached = pack(scratch, {"--level", "3"}).attached;
    const std::vector<std::string> frames = frames_of(attached);
    ASSERT_EQ(frames.size(), 2u);
    const FrameHeader first = parse_frame_header(frames[0]), second = parse_frame_header(frames[1]);
    EXPECT_LE(first.content_size - second.content_size, 1u);
    EXPECT_EQ(first.window_size, std::uint64_t{1} << 21);  // level 3's own
    EXPECT_EQ(read_le(attached, 23, 4), 21u);
}

// The table, read field by field: every data frame's compressed size as the
// reference library finds it and its decoded size, every record's offset,
// name and size as the stream holds them, the stream's length, and a window
// no frame exceeds.
TEST(EntryTable, ListsTheFramesAndRecordsOfTheStream) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "a.txt", numbered_lines(2500000));
    write_file(scratch / "in" / "sub" / "empty", "");
    write_file(scratch / "in" / "z.txt", "the last one");
    const std::string attached = pack(scratch, {"--level", "3", "--frame-size", "1"}).attached;
    const std::string stream = zstd_decode(attached.substr(3));
    const std::size_t table_end = 3 + table_frame_size(attached);
    ASSERT_GT(table_end, 3u);

    const std::vector<std::string> frames = frames_of(attached);
    ASSERT_EQ(read_le(attached, 15, 4), frames.size());
    ASSERT_EQ(read_le(attached, 19, 4), 4u);
    // Frames of 1 MiB need no more than 2^20, less than level 3's own 2^21.
    const std::uint64_t window_log = read_le(attached, 23, 4);
    EXPECT_EQ(window_log, 20u);
    EXPECT_EQ(read_le(attached, 27, 8), stream.size());
    std::size_t at = 35;
    for (const std::string& frame : frames) {
        EXPECT_EQ(read_le(attached, at, 8), frame.size());
        EXPECT_EQ(read_le(attached, at + 8, 8), zstd_decode(frame).size());
        EXPECT_LE(parse_frame_header(frame).window_size, std::uint64_t{1} << window_log);
        at += 16;
    }
    // Each record: its offset, then exactly the bytes the stream holds there
    // up to the end of its size field.
    std::uint64_t offset = 0;
    for (int record = 0; record < 4; ++record) {
        EXPECT_EQ(read_le(attached, at, 8), offset) << "record " << record;
        at += 8;
        std::size_t header = 0;
        while (attached.at(at + header) != 0 || attached.at(at + header + 1) != 0) header += 2;
        header += 10;
        EXPECT_EQ(attached.substr(at, header), stream.substr(offset, header)) << "record " << record;
        offset += header + read_le(attached, at + header - 8, 8);
        at += header;
    }
    EXPECT_EQ(at, table_end);
    EXPECT_EQ(offset + 2, stream.size());
}

TEST(FrameChecksum, OnByDefaultOffOnRequest) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "a.txt", "checksummed");

    for (const auto& [options, checksum] :
         {std::pair{std::vector<std::string>{}, true}, std::pair{std::vector<std::string>{"--no-checksum"}, false}}) {
        const Packed packed = pack(scratch, options);
        EXPECT_EQ(parse_frame_header(frames_of(packed.attached).at(0)).checksum, checksum);
        EXPECT_EQ(unpack_attached(packed.attached, false),
                  (std::vector<UnpackedEntry>{{"app.dll", valid_library()}, {"a.txt", "checksummed"}}));
    }
}

TEST(Trailer, HoldsItsOwnOffsetAndOnlyWhenAskedFor) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "a.txt", "with trailer");

    const std::string plain = pack(scratch, {}).attached;
    const std::string trailed = pack(scratch, {"--trailer"}).attached;
    ASSERT_EQ(trailed.size(), plain.size() + 11);
    EXPECT_EQ(trailed.substr(0, plain.size()), plain);

    const std::string trailer = trailed.substr(trailed.size() - 11);
    EXPECT_EQ(trailer.substr(0, 3), std::string(3, '\0'));
    std::uint64_t value = 0;
    for (int i = 10; i >= 3; --i) value = (value << 8) | static_cast<unsigned char>(trailer[i]);
    EXPECT_EQ(value, trailed.size() - 8);
    EXPECT_EQ(unpack_attached(trailed, true),
              (std::vector<UnpackedEntry>{{"app.dll", valid_library()}, {"a.txt", "with trailer"}}));
}

}  // namespace
}  // namespace zorvex::testing
