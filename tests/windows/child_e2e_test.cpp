// The child instance end to end: its status and argument vector as the caller
// and run_code see them, the variables, program library failures, a nested copy.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace harness;

namespace {

// The tests place a launcher with a packed program library in a scratch directory, run it with
// flags that tell the library's run_code what to do, and judge it by exit status, captured output
// and what is left in the temporary directory. Most use one run from start to end; those that need
// the parent's process ID or a look at the files midway split it into start and finish. Marker
// files show whether run_code was reached and hold a nested copy still while the test looks.
std::wstring packaged_test_program()
{
    return packaged_launcher(scratch_directory(), package({{L"app.dll", program_library()},
                                                           {L"data\\a.txt", text_bytes("hello")}}));
}

std::wstring directory_of(const std::wstring& path)
{
    // The result has no trailing backslash; a path without any backslash comes back whole.
    return path.substr(0, path.rfind(L'\\'));
}

// PrintTo makes the test framework show the case's name in its messages instead of the raw bytes
// of the struct.
struct status_case {
    const char* name;
    const wchar_t* returned;  // what run_code returns, as --exit takes it
    DWORD status;
    friend void PrintTo(const status_case& c, std::ostream* out) { *out << c.name; }
};

class ChildStatus : public testing::TestWithParam<status_case> {};

// The values with the top bit set are the telling ones: -5 must come back as 0xFFFFFFFB, and
// 0xC0000005 must be neither cut to its low byte nor changed by its sign. Both output streams must
// stay empty, so the launcher adds no words of its own to a nonzero status.
TEST_P(ChildStatus, ReachesTheCallerWithAll32Bits)
{
    run_result result =
        run(packaged_test_program(), {.arguments = {L"--exit", GetParam().returned}});
    EXPECT_EQ(result.exit_code, GetParam().status) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty());
}

// The last argument turns each case's name into the test's suffix, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Child, ChildStatus,
    testing::Values(status_case{"zero", L"0", 0}, status_case{"one", L"1", 1},
                    status_case{"byte_max", L"255", 255},
                    status_case{"access_violation", L"0xC0000005", 0xC0000005},
                    status_case{"negative", L"-5", 0xFFFFFFFB}),
    [](const auto& info) { return std::string(info.param.name); });

// The two strings differ only where quoting matters: the caller writes "my app" in quotes, and the
// C runtime's split yields my app without them.
struct program_name_case {
    const char* name;
    std::wstring command_line_start;  // how the caller names the program
    std::wstring original_argv0;      // the same as the C runtime split it
    friend void PrintTo(const program_name_case& c, std::ostream* out) { *out << c.name; }
};

class ProgramName : public testing::TestWithParam<program_name_case> {};

// Whatever name the caller used, run_code gets the full module path first,
// and the caller's own text stays available in ZORVEX_ORIGINAL_ARGV0.
TEST_P(ProgramName, ChildSeesModulePathAndVariableKeepsCallersName)
{
    std::wstring exe = packaged_test_program();
    // The whole command line is given here, not a list of arguments, so its first word can differ
    // from the file that is really started.
    std::wstring command_line = GetParam().command_line_start + L" --print-args --print-env";
    run_result result = run(exe, {.command_line = command_line});
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(after(result.out, "arg 0: "), narrow(exe)) << result.out;
    // The module path and the two flags make 3; the caller's name is replaced, not kept as an
    // extra argument.
    EXPECT_EQ(after(result.out, "argc "), "3");
    EXPECT_EQ(after(result.out, "ZORVEX_ORIGINAL_ARGV0="), narrow(GetParam().original_argv0));
}

INSTANTIATE_TEST_SUITE_P(
    Child, ProgramName,
    testing::Values(program_name_case{"relative_without_extension", L"app", L"app"},
                    program_name_case{"quoted_with_space", L"\"my app\"", L"my app"},
                    program_name_case{"other_name_with_extension", L"other.exe", L"other.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildArguments, PassIntactAfterTheModulePath)
{
    std::wstring exe = packaged_test_program();
    const std::vector<std::wstring> given = {
        L"--print-args", L"", L"two words", L"", L"say \"hi\"", L"C:\\dir\\", L"C:\\My Dir\\",
        L"a\\\"b", L"tab\there", L"   ", L"\u00e9t\u00e9\U0001F600", L"\\\\server\\share"};
    std::wstring command_line = L"app";
    for (const std::wstring& argument : given)
        command_line += L" " + quote_argument(argument);  // the empty one as ""
    run_result result = run(exe, {.command_line = command_line});
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;

    // Every argument after the module path, the empty ones in their places.
    std::vector<std::string> arguments = {narrow(exe)};
    for (const std::wstring& argument : given)
        arguments.push_back(narrow(argument));
    std::vector<std::string> expected = {"argc " + std::to_string(arguments.size())};
    for (size_t i = 0; i < arguments.size(); ++i)
        expected.push_back("arg " + std::to_string(i) + ": " + arguments[i]);
    // Comparing the complete list also catches a dropped empty argument, which would lower argc
    // and shift every later index.
    EXPECT_EQ(lines_of(result.out), expected);
}

TEST(ChildEnvironment, VariablesNameParentTimeAndDirectory)
{
    std::wstring exe = packaged_test_program();
    // The run is split in two because the parent's process ID has to be asked for through its
    // handle before finish completes the run.
    started_run started = start(exe, {.arguments = {L"--print-env", L"--print-directory"}});
    const std::string parent = std::to_string(GetProcessId(started.process));
    run_result result = finish(started);
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;

    EXPECT_EQ(after(result.out, "ZORVEX_ONEFILE_PARENT="), parent);
    std::optional<std::string> time = after(result.out, "ZORVEX_ONEFILE_START=");
    ASSERT_TRUE(time && !time->empty()) << result.out;
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    EXPECT_TRUE(std::all_of(time->begin(), time->end(), is_digit)) << *time;
    EXPECT_EQ(after(result.out, "ZORVEX_ONEFILE_DIRECTORY="), narrow(directory_of(exe)));
    EXPECT_NE(after(result.out, "pid "), parent);  // run_code runs in the child
    // The target directory is named by the same two values.
    EXPECT_EQ(after(result.out, "library directory="),
              narrow(result.temp) + "\\onefile_" + parent + "_" + *time);
}

TEST(ChildDirectory, HoldsTheUnpackedFilesWhileRunCodeRunsAndGoesAfter)
{
    run_result result = run(packaged_test_program(), {.arguments = {L"--print-directory"}});
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    std::optional<std::string> directory = after(result.out, "library directory=");
    ASSERT_TRUE(directory) << result.out;
    EXPECT_TRUE(directory->starts_with(narrow(result.temp) + "\\onefile_")) << *directory;
    std::vector<std::string> files;
    for (const std::string& line : lines_of(result.out))
        if (line.starts_with("file "))
            files.push_back(line.substr(5));
    // The order in which a directory is listed is not something to rely on, so the names are
    // sorted first. Only the top level is expected: data stands for the folder, and a.txt inside
    // it does not appear.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"app.dll", "data"}));
    // The listing above was printed while run_code was running; this looks after the launcher has
    // ended, when the directory must be gone.
    EXPECT_TRUE(result.left_behind.empty());
}

TEST(ProgramLibrary, NotALibraryReportsLoadErrorWithSystemText)
{
    const bytes not_a_library = text_bytes("plain text, not a library\n");
    // The same load in this process gives the number and text to expect.
    std::wstring copy = scratch_directory(L"oracle") + L"\\app.dll";
    write_file(copy, not_a_library);
    ASSERT_EQ(LoadLibraryExW(copy.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
    // The error code has to be read directly after the failed load, before another system call can
    // replace it.
    DWORD error = GetLastError();
    std::string system_text = system_message(error);
    ASSERT_FALSE(system_text.empty());

    std::wstring exe =
        packaged_launcher(scratch_directory(), package({{L"app.dll", not_a_library}}));
    run_result result = run(exe, {.arguments = {L"--exit", L"7"}});
    // The arguments ask for status 7, so getting 2 shows that the launcher's own failure status
    // was used and run_code never answered.
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    // The system's text on the message's one line, its own line break dropped.
    EXPECT_EQ(result.err, "Error, load DLL. ([Error " + std::to_string(error) + "] " + system_text
                              + ")\r\n");
    EXPECT_TRUE(result.left_behind.empty());
}

TEST(ProgramLibrary, WithoutRunCodeReportsMissingEntryPoint)
{
    std::wstring exe = packaged_launcher(
        scratch_directory(), package({{L"app.dll", library_without_run_code()}}));
    run_result result = run(exe, {.arguments = {L"--exit", L"7"}});
    EXPECT_EQ(result.exit_code, 2u);
    // This message is expected on standard output, unlike the load error, which goes to standard
    // error; the two checks must not be merged.
    EXPECT_EQ(result.out, "Error, DLL entry point not found.\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty());
}

// A copy of the launcher started from inside run_code with the environment
// unchanged is one more child instance: it uses the parent's directory.
TEST(NestedChild, RunsOnTheSameDirectoryWithoutUnpacking)
{
    std::wstring exe = packaged_test_program();
    std::wstring flags = scratch_directory(L"flags");
    std::wstring nested_runs = flags + L"\\nested_runs";
    std::wstring go = flags + L"\\go";
    // The arguments after --spawn-self serve the nested copy: it prints its directory, creates
    // nested_runs, waits for go and exits with 9. The outer run_code reports that 9 as the nested
    // status and itself ends with 0.
    started_run started =
        start(exe, {.arguments = {L"--print-directory", L"--spawn-self", L"--print-directory",
                                  L"--touch", nested_runs, L"--wait-for", go, L"--exit", L"9"}});
    for (int i = 0; i < 12000 && GetFileAttributesW(nested_runs.c_str()) == INVALID_FILE_ATTRIBUTES;
         ++i)
        Sleep(10);  // two minutes at most, a safety net
    // The listing must be taken between the two marker files, while the nested copy is still
    // waiting and its directory exists. Creating go then releases it; done earlier, the
    // directories could vanish before they are counted. It is also created when the wait above
    // runs out, so the programs can still end.
    std::vector<std::wstring> in_temp = list_tree(started.temp);
    write_file(go, {});
    run_result result = finish(started);

    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    auto is_target_directory = [](const std::wstring& path) {
        return path.starts_with(L"onefile_") && path.find(L'\\') == path.size() - 1;
    };
    size_t target_directories = std::count_if(in_temp.begin(), in_temp.end(), is_target_directory);
    EXPECT_EQ(target_directories, 1u);
    std::vector<std::string> directories;
    for (const std::string& line : lines_of(result.out))
        if (line.starts_with("library directory="))
            directories.push_back(line);
    // Two lines must exist before they are indexed: one from the outer run_code and one from the
    // nested copy.
    ASSERT_EQ(directories.size(), 2u) << result.out;
    EXPECT_EQ(directories[0], directories[1]);
    EXPECT_EQ(after(result.out, "nested status "), "9");
    EXPECT_TRUE(result.left_behind.empty());
}

// The parent's rebuilt line has the module path in place of the caller's
// short "a"; it is at most 32,767 characters or the parent aborts.
struct line_length_case {
    const char* name;
    size_t child_line_length;
    bool child_runs;
    friend void PrintTo(const line_length_case& c, std::ostream* out) { *out << c.name; }
};

class ChildCommandLineLength : public testing::TestWithParam<line_length_case> {};

TEST_P(ChildCommandLineLength, TooLongAbortsBeforeAnyChild)
{
    std::wstring exe = packaged_test_program();
    std::wstring child_ran = scratch_directory(L"flags") + L"\\child_ran";
    std::wstring tail = L" --touch " + child_ran + L" --exit 5";
    // The child's line is the module path, a space, the filler and the tail. With a path of 40
    // characters and a tail of 60, a length of 32766 needs 32766 - 40 - 1 - 60 = 32665 filler
    // characters. The caller's own line is shorter by the path's length less one, 32729 even for
    // 32768, so it can still be started and only the rebuilt line is too long.
    size_t filler = GetParam().child_line_length - exe.size() - 1 - tail.size();
    std::wstring command_line = L"a " + std::wstring(filler, L'x') + tail;
    run_result result = run(exe, {.command_line = command_line});
    if (GetParam().child_runs) {
        EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
        // The marker file separates the outcomes independently of the status: it exists only if
        // run_code got as far as --touch.
        EXPECT_NE(GetFileAttributesW(child_ran.c_str()), INVALID_FILE_ATTRIBUTES);
    } else {
        EXPECT_EQ(result.exit_code, 3u) << result.out << result.err;  // abort()
        EXPECT_EQ(GetFileAttributesW(child_ran.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Child, ChildCommandLineLength,
                         testing::Values(line_length_case{"fits", 32766, true},
                                         line_length_case{"one_too_many", 32768, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
