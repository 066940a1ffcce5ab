// The program library check, the PE resource lookup and the image checksum,
// on PE images and bytes made by the test itself.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "pe_builder.h"
#include "image/pe_checksum.h"
#include "image/pe_image.h"
#include "input/program_library.h"
#include "test_support.h"

namespace zorvex {
namespace {

using testing::build_pe;
using testing::PeShape;

// Each library case is an image built in memory plus the text its refusal must contain; the test
// writes the image to a scratch folder and passes it to check_program_library. The resource tests
// go the same way through a file, then read it back with FileReader and PeImage, and compare the
// region found with where the content lies in the built string. The checksum test needs no file:
// it computes the sum naively over generated bytes and expects PeChecksum to agree, however the
// bytes are cut.
struct LibraryCase {
    std::string label;
    std::string image;
    std::string problem;  // empty: accepted
};

// GoogleTest picks this up by argument-dependent lookup; without it a failing case would be
// printed as raw bytes instead of its label.
void PrintTo(const LibraryCase& test, std::ostream* out) { *out << test.label; }

class ProgramLibraryCheck : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(ProgramLibraryCheck, AcceptOrExplain) {
    const LibraryCase& test = GetParam();
    testing::ScratchFolder scratch;
    const auto path = scratch / "app.dll";
    testing::write_file(path, test.image);
    if (test.problem.empty()) {
        EXPECT_NO_THROW(check_program_library(path));
        return;
    }
    try {
        check_program_library(path);
        // FAIL returns from the test rather than throwing, so the handler below is not entered for
        // it. An exception of another type escapes to GoogleTest and fails the test.
        FAIL() << "accepted";
    } catch (const InputError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(test.problem), std::string::npos) << message;
        EXPECT_NE(message.find("app.dll"), std::string::npos) << message;
    }
}

// 0x40 is 64 bytes, the figure the expected message repeats: the DOS header survives whole and
// nothing follows it.
std::string truncated_after_dos_header() { return build_pe({}).substr(0, 0x40); }

INSTANTIATE_TEST_SUITE_P(
    Shapes, ProgramLibraryCheck,
    ::testing::Values(
        LibraryCase{"Valid", build_pe({}), ""},
        LibraryCase{"ManyExports", build_pe({.exports = {"alpha", "run_code", "zeta"}}), ""},
        LibraryCase{"NotPe", "just some text, long enough to hold a DOS header of 64 bytes......", "no MZ header"},
        LibraryCase{"CutAfterDosHeader", truncated_after_dos_header(), "cut short: it ends after 64 bytes"},
        LibraryCase{"I386", build_pe({.machine = machine_i386, .pe32_plus = false}), "machine 0x14c"},
        LibraryCase{"Arm64", build_pe({.machine = 0xAA64}), "machine 0xaa64"},
        LibraryCase{"Pe32ForX64", build_pe({.pe32_plus = false}), "PE32 image"},
        LibraryCase{"Executable", build_pe({.dll = false}), "not a DLL"},
        LibraryCase{"WrongExport", build_pe({.exports = {"run", "run_code2"}}), "does not export run_code"},
        LibraryCase{"NoExports", build_pe({.exports = {}}), "does not export run_code"}),
    [](const auto& info) { return info.param.label; });

TEST(PeResource, FindsRcdata27InItsSection) {
    const std::string content = "attached data stand-in";
    const std::string image = build_pe({.dll = false, .exports = {}, .resource_27 = content});
    testing::ScratchFolder scratch;
    testing::write_file(scratch / "app.exe", image);
    FileReader file(scratch / "app.exe");
    PeImage pe(file);

    const auto region = pe.find_resource(resource_type_rcdata, 27);
    ASSERT_TRUE(region);
    // The region's offset counts from the start of the file, so it can be compared directly with a
    // search in the image.
    EXPECT_EQ(region->offset, image.find(content));
    EXPECT_EQ(region->size, content.size());
    // Right type with a wrong name, then a wrong type with the right name: both levels of the
    // lookup must match.
    EXPECT_FALSE(pe.find_resource(resource_type_rcdata, 28));
    EXPECT_FALSE(pe.find_resource(3, 27));
}

TEST(PeResource, AbsentWithoutResourceDirectory) {
    testing::ScratchFolder scratch;
    testing::write_file(scratch / "app.exe", build_pe({.dll = false}));
    FileReader file(scratch / "app.exe");
    EXPECT_FALSE(PeImage(file).find_resource(resource_type_rcdata, 27));
}

// Against the checksum as the format defines it, a word at a time with the
// carry folded back after each: pieces of any length, at odd and even
// offsets, in any order, past the lengths at which the fast sum folds.
TEST(PeChecksumSum, AnyPiecesGiveTheWordSum) {
    // 1,572,867 bytes, an odd length, so the last byte has no partner and counts as a word with a
    // zero high byte.
    std::vector<unsigned char> bytes((3u << 19) + 3);
    std::uint32_t state = 99;
    for (unsigned char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 24 | 0xC0);  // high bytes: carries early
    }
    std::uint32_t word_sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        word_sum += bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        // Folding keeps the sum within 16 bits: 0xC0C0 + 0xC0C0 = 0x18180 becomes 0x8180 + 1 =
        // 0x8181.
        word_sum = (word_sum & 0xFFFF) + (word_sum >> 16);
    }
    // The length is added after the last fold and not folded itself, so the result may exceed 16
    // bits.
    const std::uint32_t expected = word_sum + static_cast<std::uint32_t>(bytes.size());
    // The tail is added before the head. The odd splits make the tail begin with the high byte of
    // a word, and 0 and the full size each make one piece empty.
    for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{524289}, bytes.size()}) {
        PeChecksum checksum;
        checksum.add(split, bytes.data() + split, bytes.size() - split);
        checksum.add(0, bytes.data(), split);
        EXPECT_EQ(checksum.finish(bytes.size()), expected) << "split at " << split;
    }
}

}  // namespace
}  // namespace zorvex
