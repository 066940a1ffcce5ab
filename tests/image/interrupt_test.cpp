// An interrupt while the real cross tools run stops them, and leaves neither
// their temporary files nor the work directory nor a temporary output.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "image_inputs.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

// Puts itself before the real compiler driver: records its process id (the
// driver's, after exec).
constexpr const char* recording_compiler = R"(#!/bin/sh
echo $$ > "$ZORVEX_TEST_TOOL_PID.tmp" && mv "$ZORVEX_TEST_TOOL_PID.tmp" "$ZORVEX_TEST_TOOL_PID"
exec /usr/bin/x86_64-w64-mingw32-g++-posix "$@"
)";

// A temporary file of the compiler's (cc*.s and the like) under `folder`:
// the tools are at work, and keep their files in the packer's work directory.
bool compiler_file_under(const fs::path& folder) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().filename().string().starts_with("cc")) return true;
    }
    return false;
}

TEST(InterruptedPackaging, StopsTheRealToolsAndLeavesNothing) {
    ScratchFolder scratch;
    write_file(scratch / "app" / "readme.txt", "hello");
    write_file(scratch / "tools" / "x86_64-w64-mingw32-g++-posix", recording_compiler);
    fs::permissions(scratch / "tools" / "x86_64-w64-mingw32-g++-posix", fs::perms::owner_all);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::create_directories(scratch / "tmp");
        fs::create_directories(scratch / "out");
        fs::remove(scratch / "tool.pid");
        const StartedProgram run = start_program(
            {ZORVEX_PACK_PATH, "exe", inputs.library, scratch / "app", "-o", scratch / "out" / "app.exe", "--product",
             "Interrupted", "--level", "1"},
            {"TMPDIR=" + (scratch / "tmp").string(), "ZORVEX_TEST_TOOL_PID=" + (scratch / "tool.pid").string(),
             "PATH=" + (scratch / "tools").string() + ":/usr/bin:/bin"},
            scratch / "err");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!compiler_file_under(scratch / "tmp") && is_running(run.process) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(compiler_file_under(scratch / "tmp")) << read_file(run.err);
        const pid_t driver = std::stoi(read_file(scratch / "tool.pid"));
        kill(run.process, signal);

        EXPECT_EQ(run.wait(), 128 + signal) << read_file(run.err);
        EXPECT_FALSE(is_running(driver)) << "the compiler driver outlived the packer";
        EXPECT_EQ(files_under(scratch / "out"), std::vector<std::string>{});
        EXPECT_EQ(files_under(scratch / "tmp"), std::vector<std::string>{}) << "work or compiler files left";
    }
}

}  // namespace
}  // namespace zorvex::testing
