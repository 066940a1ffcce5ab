// The command line contract: help, version, usage errors (status 2), output
// errors (status 3), and an existing output replaced only by a finished one.
#include <gtest/gtest.h>

#include "pe_builder.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

TEST(CommandLine, VersionAndHelp) {
    const RunResult version = run_packer({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "zorvex-pack 1.0.0\n");

    const RunResult help = run_packer({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char* part : {"zorvex-pack data LIBRARY [FOLDER] -o OUT", "zorvex-pack inspect FILE", "Exit status"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
}

class UsageErrors : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageErrors, ExitWithStatus2AndAHint) {
    const RunResult result = run_packer(GetParam());
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"pack"},
                      std::vector<std::string>{"data", "app.dll"},
                      std::vector<std::string>{"data", "app.dll", "a", "b", "-o", "out"},
                      std::vector<std::string>{"data", "app.dll", "-o"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--level", "23"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--level", "9x"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--threads", "0"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--trailer=yes"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--fast"},
                      std::vector<std::string>{"inspect"}, std::vector<std::string>{"inspect", "a", "b"}));

TEST(CommandLine, OptionValuesAndDoubleDash) {
    ScratchFolder scratch;
    write_file(scratch / "-app.dll", valid_library());
    const RunResult result =
        run_packer({"data", "--level=3", "--output=" + (scratch / "out.bin").string(), "--", scratch / "-app.dll"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(unpack_attached(read_file(scratch / "out.bin"), false).at(0).name, "-app.dll");
}

TEST(Output, UnwritableDestinationIsStatus3) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    fs::create_directories(scratch / "taken");
    for (const fs::path& destination : {scratch / "no" / "such" / "folder" / "out.bin", scratch / "taken"}) {
        const RunResult result = run_packer({"data", scratch / "app.dll", "-o", destination});
        EXPECT_EQ(result.exit_status, 3) << result.err;
        EXPECT_NE(result.err.find(destination.string()), std::string::npos) << result.err;
    }
    EXPECT_TRUE(fs::is_directory(scratch / "taken"));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2)
        << "temporary files left behind";
}

TEST(Output, ReplacedOnlyByAFinishedPack) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "out.bin", "previous");
    write_file(scratch / "bad" / "CON", "x");

    EXPECT_EQ(run_packer({"data", scratch / "app.dll", scratch / "bad", "-o", scratch / "out.bin"}).exit_status, 1);
    EXPECT_EQ(read_file(scratch / "out.bin"), "previous");

    EXPECT_EQ(run_packer({"data", scratch / "app.dll", "-o", scratch / "out.bin"}).exit_status, 0);
    EXPECT_EQ(unpack_attached(read_file(scratch / "out.bin"), false).size(), 1u);
}

}  // namespace
}  // namespace zorvex::testing
