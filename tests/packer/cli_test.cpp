// The command line contract: help, version, usage errors (status 2), output
// errors (status 3), and an existing output replaced only by a finished one.
#include <gtest/gtest.h>

#include "pe_builder.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

// The version line is compared whole, as scripts may read it, while the help is only searched for
// key parts so its wording can change.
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

// The hint must go to the error stream and standard output must stay empty, so that a caller
// reading the output never takes an error for a result.
TEST_P(UsageErrors, ExitWithStatus2AndAHint) {
    const RunResult result = run_packer(GetParam());
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

// The rows cover a missing or unknown command, too few or too many operands, an option without its
// value, values out of range or with trailing letters ("9x"), a value given to a switch, and an
// unknown option. None of them creates app.dll, so the arguments alone must be enough for the
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"pack"},
                      std::vector<std::string>{"data", "app.dll"},
                      std::vector<std::string>{"data", "app.dll", "a", "b", "-o", "out"},
                      std::vector<std::string>{"data", "app.dll", "-o"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--level", "23"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--level", "9x"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--threads", "0"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--frame-size", "-1"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--frame-size", "4096"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--trailer=yes"},
                      std::vector<std::string>{"data", "app.dll", "-o", "out", "--fast"},
                      std::vector<std::string>{"inspect"}, std::vector<std::string>{"inspect", "a", "b"}));

// "--help" and "--version" answer only when they are the whole request;
// inside a subcommand they are options it does not take.
TEST(CommandLine, HelpAndVersionOnlyAsTheWholeRequest) {
    // A subcommand followed by nothing but --help still prints the general help; with a library as
    // well, as in the rows below, the same option is refused.
    EXPECT_EQ(run_packer({"exe", "--help"}).out, run_packer({"--help"}).out);
    EXPECT_EQ(run_packer({"help"}).exit_status, 0);

    ScratchFolder scratch;
    // The library is a valid one, so the refusals below can come only from the options.
    write_file(scratch / "app.dll", valid_library());
    const std::string out = scratch / "out.exe";
    const std::string library = scratch / "app.dll";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // For exe, --version is easily confused with the application's version, so the message points
    // to --app-version, also when the value is joined with "=". For data, which takes no such
    // version, it points to the packer's own. The last two rows put the option first and refuse
    // what follows it.
    const Case cases[] = {
        {{"exe", library, "-o", out, "--product", "X", "--version", "2.3.1"},
         "unknown option '--version' for exe; the application's version is --app-version VERSION"},
        {{"exe", library, "-o", out, "--product", "X", "--version=2.3.1"}, "--app-version VERSION"},
        {{"data", library, "-o", out, "--version"}, "unknown option '--version' for data; for the packer's own version"},
        {{"data", library, "-o", out, "--help"}, "unknown option '--help' for data; for help run 'zorvex-pack --help'"},
        {{"inspect", library, "-h"}, "unknown option '-h' for inspect"},
        {{"--version", "exe"}, "'--version' stands alone"},
        {{"--help", "data", library}, "'--help' stands alone"},
    };
    for (const Case& test : cases) {
        const RunResult result = run_packer(test.arguments);
        EXPECT_EQ(result.exit_status, 2) << test.message;
        EXPECT_EQ(result.out, "") << test.message;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
        // The refusal has to come before the output is created, even where the rest of the command
        // is valid.
        EXPECT_FALSE(fs::exists(out)) << test.message;
    }
}

// -o may neither overwrite an input nor be packed into the next build.
TEST(Output, RefusedWhenItClashesWithAnInput) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "files" / "sub" / "data.txt", "data");
    // A second name for the same file. Comparing path texts would not reveal the clash; the files
    // themselves have to be compared.
    fs::create_hard_link(scratch / "app.dll", scratch / "hard-link.dll");
    const fs::path icon = scratch / "icon.png";
    write_file(icon, "the icon");
    const std::string library = scratch / "app.dll";
    const std::string files = scratch / "files";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The outputs are spelled in ways that hide the clash: through "..", through a hard link, with
    // a trailing slash on the folder, and below a folder "new" that does not exist yet. For
    // example, files/sub/.. resolves to files itself, which gets a message of its own.
    const Case cases[] = {
        {{"data", library, files, "-o", library}, "is the program library"},
        {{"data", library, "-o", scratch / "files" / ".." / "app.dll"}, "is the program library"},
        {{"data", library, "-o", scratch / "hard-link.dll"}, "is the program library"},
        {{"data", library, files, "-o", scratch / "files" / "out.bin"}, "lies inside the folder being packed"},
        {{"data", library, files, "-o", scratch / "files" / "sub" / ".."}, "is the folder being packed"},
        {{"data", library, files + "/", "-o", scratch / "files" / "sub" / "new" / "out.bin"},
         "lies inside the folder being packed"},
        {{"exe", library, files, "-o", scratch / "files" / "sub" / "app.exe", "--product", "X"},
         "lies inside the folder being packed"},
        {{"exe", library, "-o", icon, "--product", "X", "--icon", icon}, "is the icon"},
        {{"icon", icon, "-o", icon}, "is the input image"},
    };
    for (const Case& test : cases) {
        const RunResult result = run_packer(test.arguments);
        EXPECT_EQ(result.exit_status, 2) << result.err;
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
    }
    // The inputs are read back because a refusal that came after the output was opened would
    // already have emptied them.
    EXPECT_EQ(read_file(scratch / "app.dll"), valid_library());
    EXPECT_EQ(read_file(icon), "the icon");
    std::vector<std::string> files_now;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) files_now.push_back(entry.path());
    // The six are app.dll, hard-link.dll, icon.png, the folders files and files/sub, and data.txt.
    // Folders count too, so creating "new" would make it seven.
    EXPECT_EQ(files_now.size(), 6u) << "an output or temporary file was written";

    // Beside the folder, not in it: a name that merely begins with the folder's.
    const RunResult beside = run_packer({"data", library, files, "-o", scratch / "files-out.bin", "-q"});
    EXPECT_EQ(beside.exit_status, 0) << beside.err;
}

// Covers values joined with "=", the long form of -o, and "--", after which arguments are
// operands. The library is the first entry in the pack, stored under its file name without the
// folder.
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
    // One destination lies in folders that do not exist, the other is itself a folder. Both are
    // correct usage, hence status 3 and not 2, and the message must name the destination.
    for (const fs::path& destination : {scratch / "no" / "such" / "folder" / "out.bin", scratch / "taken"}) {
        const RunResult result = run_packer({"data", scratch / "app.dll", "-o", destination});
        EXPECT_EQ(result.exit_status, 3) << result.err;
        EXPECT_NE(result.err.find(destination.string()), std::string::npos) << result.err;
    }
    EXPECT_TRUE(fs::is_directory(scratch / "taken"));
    // Only app.dll and the folder "taken" may remain. The count would also show a folder "no" if
    // the packer had created the missing parents.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2)
        << "temporary files left behind";
}

TEST(Output, ReplacedOnlyByAFinishedPack) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "out.bin", "previous");
    // CON is a reserved device name on Windows, so a file called that cannot be unpacked there. It
    // makes the pack fail with status 1 although the command line is correct and the output could
    // be written.
    write_file(scratch / "bad" / "CON", "x");

    EXPECT_EQ(run_packer({"data", scratch / "app.dll", scratch / "bad", "-o", scratch / "out.bin"}).exit_status, 1);
    // The failed run must leave the old content as it was, neither emptied nor partly overwritten.
    EXPECT_EQ(read_file(scratch / "out.bin"), "previous");

    EXPECT_EQ(run_packer({"data", scratch / "app.dll", "-o", scratch / "out.bin"}).exit_status, 0);
    // With no folder given, the library is the only entry. That the output unpacks at all shows
    // the old text was replaced, not added to.
    EXPECT_EQ(unpack_attached(read_file(scratch / "out.bin"), false).size(), 1u);
}

}  // namespace
}  // namespace zorvex::testing
