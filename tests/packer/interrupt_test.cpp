// SIGINT, SIGTERM and SIGHUP sent to packer runs that compress or sign: no
// output, work directory or tool is left, and the status is 128 + the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "fake_kit.h"
#include "pe_builder.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

using namespace std::chrono_literals;

// The first file under `folder` whose name contains `part` and which holds
// at least `least` bytes.
std::optional<fs::path> filled_file(const fs::path& folder, const std::string& part, std::uintmax_t least = 1) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().filename().string().find(part) != std::string::npos && fs::file_size(it->path(), error) >= least &&
            !error) {
            return it->path();
        }
    }
    return std::nullopt;
}

// Stands in for osslsigncode: records its process id, then waits as long as
// ZORVEX_TEST_TOOL_SLEEP says, so that a run can be caught signing.
constexpr const char* fake_tool = R"(#!/bin/sh
echo $$ > "$ZORVEX_TEST_TOOL_PID.tmp" && mv "$ZORVEX_TEST_TOOL_PID.tmp" "$ZORVEX_TEST_TOOL_PID"
exec sleep "${ZORVEX_TEST_TOOL_SLEEP:-60}"
)";

class Interrupts : public ::testing::Test {
protected:
    // Large enough that level 19 on one thread takes seconds: random letters
    // from a small alphabet, which compress slowly and well. Packed in frames
    // of 1 MiB, so that output begins long before the end.
    static void SetUpTestSuite() {
        input_ = new ScratchFolder;
        std::string content(24 << 20, '\0');
        std::uint64_t state = 0x9E3779B97F4A7C15;
        for (char& c : content) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            c = "ACGT"[state & 3];
        }
        write_file(*input_ / "big" / "genome.txt", content);
        write_file(*input_ / "small" / "readme.txt", "small");
        write_file(*input_ / "app.dll", valid_library());
        write_file(*input_ / "tools" / "osslsigncode", fake_tool);
        fs::permissions(*input_ / "tools" / "osslsigncode", fs::perms::owner_all);
        write_fake_kit(*input_ / "kit");
    }
    static void TearDownTestSuite() { delete input_; }

    void SetUp() override {
        fs::create_directories(scratch_ / "out");
        fs::create_directories(scratch_ / "tmp");
        write_file(scratch_ / "out" / "previous", "an earlier output");
    }

    std::vector<std::string> exe(const std::string& folder) const {
        return {ZORVEX_PACK_PATH, "exe", *input_ / "app.dll", *input_ / folder, "-o", scratch_ / "out" / "previous",
                "--product", "Interrupted", "--kit", *input_ / "kit", "--threads", "1", "--frame-size", "1"};
    }
    // Signed with the stand-in tool (which takes any file for a certificate).
    std::vector<std::string> signed_exe(const std::string& folder) const {
        std::vector<std::string> command = exe(folder);
        command.insert(command.end(), {"--sign-pkcs12", *input_ / "app.dll"});
        return command;
    }
    std::vector<std::string> environment() const {
        return {"TMPDIR=" + (scratch_ / "tmp").string(),
                "PATH=" + (*input_ / "tools").string() + ":/usr/bin:/bin",
                "ZORVEX_TEST_TOOL_PID=" + (scratch_ / "tool.pid").string()};
    }

    // Waits up to 60 s for `ready` while the run lasts.
    static bool wait_for(const StartedProgram& run, const std::function<bool()>& ready) {
        for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
            if (ready()) return true;
            if (!is_running(run.process)) return false;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    void expect_nothing_left(const StartedProgram& run, int signal) {
        const int status = run.wait();
        const std::string err = read_file(run.err);
        EXPECT_EQ(status, 128 + signal) << err;
        EXPECT_NE(err.find("interrupted by"), std::string::npos) << err;
        EXPECT_EQ(files_under(scratch_ / "out"), std::vector<std::string>{scratch_ / "out" / "previous"});
        EXPECT_EQ(read_file(scratch_ / "out" / "previous"), "an earlier output");
        EXPECT_EQ(files_under(scratch_ / "tmp"), std::vector<std::string>{}) << "work directory left behind";
    }

    static inline ScratchFolder* input_ = nullptr;
    ScratchFolder scratch_;
};

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};

TEST_F(Interrupts, WhileCompressingData) {
    for (const int signal : signals) {
        SCOPED_TRACE(strsignal(signal));
        const StartedProgram run = start_program({ZORVEX_PACK_PATH, "data", *input_ / "app.dll", *input_ / "big", "-o",
                               scratch_ / "out" / "previous", "--threads", "1", "--frame-size", "1"},
                              environment(), scratch_ / "err");
        // Frames are reaching the temporary output.
        ASSERT_TRUE(wait_for(run, [&] { return filled_file(scratch_ / "out", ".tmp").has_value(); }))
            << read_file(run.err);
        kill(run.process, signal);
        expect_nothing_left(run, signal);
    }
}

// The attached data's frames are on their way to the output, after the
// image's head: 1 MiB of the temporary output is written.
TEST_F(Interrupts, WhileCompressingIntoAnExecutable) {
    for (const int signal : signals) {
        SCOPED_TRACE(strsignal(signal));
        const StartedProgram run = start_program(exe("big"), environment(), scratch_ / "err");
        ASSERT_TRUE(wait_for(run, [&] { return filled_file(scratch_ / "out", ".tmp", 1 << 20).has_value(); }))
            << read_file(run.err);
        kill(run.process, signal);
        expect_nothing_left(run, signal);
    }
}

TEST_F(Interrupts, WhileSigningStopsTheTool) {
    for (const int signal : signals) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(scratch_ / "tool.pid");
        const StartedProgram run = start_program(signed_exe("small"), environment(), scratch_ / "err");
        ASSERT_TRUE(wait_for(run, [&] { return fs::exists(scratch_ / "tool.pid"); })) << read_file(run.err);
        const pid_t tool = std::stoi(read_file(scratch_ / "tool.pid"));
        kill(run.process, signal);
        expect_nothing_left(run, signal);
        EXPECT_FALSE(is_running(tool)) << "the tool outlived the packer";
    }
}

// Stands in for osslsigncode with --sign-contents: signs the trial at once
// (a copy will do), then for each file records its process id in
// $ZORVEX_TEST_TOOLS and waits.
constexpr const char* slow_contents_tool = R"(#!/bin/sh
in= out= previous=
for argument in "$@"; do
  [ "$previous" = -in ] && in=$argument
  [ "$previous" = -out ] && out=$argument
  previous=$argument
done
case "$in" in */signing-trial/*) exec cp "$in" "$out" ;; esac
echo $$ > "$ZORVEX_TEST_TOOLS/$$.tmp" && mv "$ZORVEX_TEST_TOOLS/$$.tmp" "$ZORVEX_TEST_TOOLS/$$"
exec sleep 60
)";

// With --sign-contents several tools run at once: an interrupt stops them all.
TEST_F(Interrupts, WhileSigningContentsStopsEveryTool) {
    write_file(scratch_ / "dlls" / "a.dll", valid_library());
    write_file(scratch_ / "dlls" / "b.dll", valid_library());
    write_file(scratch_ / "dlls" / "c.dll", valid_library());
    write_file(scratch_ / "slow" / "osslsigncode", slow_contents_tool);
    fs::permissions(scratch_ / "slow" / "osslsigncode", fs::perms::owner_all);
    std::vector<std::string> command = signed_exe("small");
    command[3] = scratch_ / "dlls";
    command.insert(command.end(), {"--sign-contents", "--threads", "2"});
    fs::create_directories(scratch_ / "tools");
    const StartedProgram run = start_program(
        command,
        {"TMPDIR=" + (scratch_ / "tmp").string(), "PATH=" + (scratch_ / "slow").string() + ":/usr/bin:/bin",
         "ZORVEX_TEST_TOOLS=" + (scratch_ / "tools").string()},
        scratch_ / "err");
    const auto tools = [&] {
        std::vector<pid_t> found;
        for (const auto& file : fs::directory_iterator(scratch_ / "tools")) {
            if (file.path().extension() != ".tmp") found.push_back(std::stoi(file.path().filename().string()));
        }
        return found;
    };
    ASSERT_TRUE(wait_for(run, [&] { return tools().size() == 2; })) << read_file(run.err);
    kill(run.process, SIGTERM);
    expect_nothing_left(run, SIGTERM);
    for (const pid_t tool : tools()) EXPECT_FALSE(is_running(tool)) << "a tool outlived the packer";
}

// nohup's promise holds: a hang-up the packer was started to ignore does not stop it.
TEST_F(Interrupts, AnIgnoredHangUpIsIgnored) {
    std::vector<std::string> command = signed_exe("small");
    command.insert(command.begin(), "nohup");
    std::vector<std::string> variables = environment();
    variables.push_back("ZORVEX_TEST_TOOL_SLEEP=1");
    const StartedProgram run = start_program(command, variables, scratch_ / "err");
    ASSERT_TRUE(wait_for(run, [&] { return fs::exists(scratch_ / "tool.pid"); })) << read_file(run.err);
    kill(run.process, SIGHUP);
    const int status = run.wait();
    const std::string err = read_file(run.err);
    EXPECT_EQ(err.find("interrupted"), std::string::npos) << err;
    EXPECT_EQ(status, 1) << "the stand-in tool writes no signed package: " << err;
}

}  // namespace
}  // namespace zorvex::testing
