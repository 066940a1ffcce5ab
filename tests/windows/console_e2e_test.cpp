// A launcher linked for the console subsystem: the same cycle as the GUI
// one, with its output and its failures on the caller's handles.
// Console control events are tested through a terminal in the image tests:
// under Wine 8.0, GenerateConsoleCtrlEvent from a test process fails (error
// 12; error 6 after AllocConsole or AttachConsole) or is never delivered.
#include "harness.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

WORD subsystem_of(const std::wstring& exe)
{
    bytes image = read_file(exe);
    auto u32 = [&](size_t at) { return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | image[at + 3] << 24; };
    size_t optional_header = u32(0x3C) + 24;
    return static_cast<WORD>(image[optional_header + 68] | image[optional_header + 69] << 8);
}

TEST(ConsoleLauncher, RunsTheCycleWithItsOutputOnTheCallersHandles)
{
    std::wstring exe = packaged_console_launcher(
        scratch_directory(), package({{L"app.dll", program_library()}, {L"data.txt", text_bytes("x")}}));
    EXPECT_EQ(subsystem_of(exe), IMAGE_SUBSYSTEM_WINDOWS_CUI);

    run_result result = run(exe, {.arguments = {L"--print-args", L"two words", L"--exit", L"7"}});
    EXPECT_EQ(result.exit_code, 7u);
    EXPECT_NE(result.out.find("arg 2: two words\r\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty()) << "the target directory outlived the run";
}

TEST(ConsoleLauncher, FailuresReportOnTheCallersHandles)
{
    std::wstring exe = packaged_console_launcher(scratch_directory(), bytes{'X', 'Y', 'Z'});
    run_result result = run(exe);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "Error, couldn't find attached data header.\r\n");
}

}  // namespace
