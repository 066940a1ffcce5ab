// The whole cycle end to end: unpack, start the child, run run_code, pass its
// status through and delete the target directory.
#include "harness.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

TEST(Cycle, RunsProgramLibraryAndPassesStatusThrough)
{
    std::wstring exe = packaged_launcher(
        scratch_directory(), package({{L"app.dll", program_library()}, {L"data\\a.txt", text_bytes("hello")}}));
    run_result result = run(exe, {.arguments = {L"--print-args", L"--print-env", L"--print-directory", L"--exit", L"7"}});
    EXPECT_EQ(result.exit_code, 7u) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty());
    EXPECT_NE(result.out.find("file app.dll"), std::string::npos) << result.out;
}

}  // namespace
