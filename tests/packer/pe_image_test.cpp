// The program library check and the PE resource lookup, on PE images built
// by the test itself.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "pe_builder.h"
#include "image/pe_image.h"
#include "input/program_library.h"
#include "test_support.h"

namespace zorvex {
namespace {

using testing::build_pe;
using testing::PeShape;

struct LibraryCase {
    std::string label;
    std::string image;
    std::string problem;  // empty: accepted
};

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
        FAIL() << "accepted";
    } catch (const InputError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(test.problem), std::string::npos) << message;
        EXPECT_NE(message.find("app.dll"), std::string::npos) << message;
    }
}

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
    EXPECT_EQ(region->offset, image.find(content));
    EXPECT_EQ(region->size, content.size());
    EXPECT_FALSE(pe.find_resource(resource_type_rcdata, 28));
    EXPECT_FALSE(pe.find_resource(3, 27));
}

TEST(PeResource, AbsentWithoutResourceDirectory) {
    testing::ScratchFolder scratch;
    testing::write_file(scratch / "app.exe", build_pe({.dll = false}));
    FileReader file(scratch / "app.exe");
    EXPECT_FALSE(PeImage(file).find_resource(resource_type_rcdata, 27));
}

}  // namespace
}  // namespace zorvex
