// A folder packaged with the ready runner (zorvex-run.dll) as its program
// library, started by the runner in a child copy or, in an `exe --run` build,
// by the parent itself: the program sees what a start by hand would give it,
// its status comes back whole, and failures to start it are reported.
#include "harness.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

// A window program in a folder with a space and a non-ASCII letter in its path.
const std::wstring program_name = L"my bin\\pr\u00f3gram.exe";

entry runner() { return {L"zorvex-run.dll", read_file(from_unix_path(ZORVEX_RUNNER_DLL))}; }
entry name_entry(const std::string& utf8_name) { return {L"zorvex-run.program", text_bytes(utf8_name)}; }
entry arguments_entry(const std::string& utf8_text) { return {L"zorvex-run.arguments", text_bytes(utf8_text)}; }

std::vector<entry> application_folder()
{
    return {runner(), name_entry(narrow(program_name)),
            {program_name, read_file(from_unix_path(ZORVEX_TEST_SHOWN_PROGRAM_EXE))},
            {L"my bin\\beside.txt", text_bytes("beside the program")},
            {L"my bin\\plugins\\plug.dll", read_file(from_unix_path(ZORVEX_TEST_PLUG_DLL))}};
}

// Who starts the program: the runner in the child copy of a plain launcher,
// or the parent of a launcher built to start it itself.
enum class starter { runner_in_child, parent };

std::wstring launcher_of(starter who)
{
    return who == starter::parent ? from_unix_path(ZORVEX_PROGRAM_STARTING_LAUNCHER_EXE) : std::wstring();
}

std::string name_of(starter who) { return who == starter::parent ? "parent" : "runner_in_child"; }
void PrintTo(starter who, std::ostream* out) { *out << name_of(who); }

std::wstring packaged_application(starter who, const std::vector<entry>& entries = application_folder())
{
    return packaged_launcher(scratch_directory(), package(entries), L"app.exe", launcher_of(who));
}

const auto both_starters = testing::Values(starter::runner_in_child, starter::parent);

std::wstring directory_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

class Started : public testing::TestWithParam<starter> {};

TEST_P(Started, ProgramSeesArgumentsDirectoryOwnPathFilesAndEnvironment)
{
    std::wstring exe = packaged_application(GetParam());
    std::wstring current = scratch_directory(L"current \u00e9");
    const std::vector<std::wstring> awkward = {
        L"", L"two words", L"", L"say \"hi\"", L"C:\\dir\\", L"C:\\My Dir\\", L"a\\\"b",
        L"tab\there", L"   ", L"\u00e9t\u00e9\U0001F600", L"ends in two\\\\"};
    const std::vector<std::wstring> given_first = {
        L"--print-self", L"--print-cwd", L"--read", L"beside.txt", L"--load", L"plugins\\plug.dll",
        L"--print-env", L"ZORVEX_ONEFILE_DIRECTORY", L"--print-env", L"ZORVEX_ORIGINAL_ARGV0",
        L"--print-env", L"ZORVEX_ONEFILE_PARENT", L"--print-env", L"ZORVEX_ONEFILE_START",
        L"--print-env", L"ZORVEX_TEST_MARK", L"--print-err", L"to standard error", L"--print-args"};
    std::wstring command_line = L"app";
    std::vector<std::wstring> given = given_first;
    given.insert(given.end(), awkward.begin(), awkward.end());
    for (const std::wstring& argument : given)
        command_line += L" " + quote_argument(argument);
    started_run started = start(exe, {.command_line = command_line,
                                      .environment = {{L"ZORVEX_TEST_MARK", L"m\u00e4rk"}},
                                      .current_directory = current});
    const std::string parent = std::to_string(GetProcessId(started.process));
    run_result result = finish(started);
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(result.err, "to standard error\r\n");

    std::optional<std::string> self = after(result.out, "self ");
    ASSERT_TRUE(self) << result.out;
    EXPECT_TRUE(self->starts_with(narrow(result.temp) + "\\onefile_")) << *self;
    EXPECT_TRUE(self->ends_with("\\" + narrow(program_name))) << *self;
    const std::string program_directory = self->substr(0, self->rfind('\\'));
    // The target directory is named by the parent's id and the start time.
    std::optional<std::string> time = after(result.out, "env ZORVEX_ONEFILE_START=");
    ASSERT_TRUE(time) << result.out;
    EXPECT_TRUE(program_directory.ends_with("\\onefile_" + parent + "_" + *time + "\\my bin"))
        << program_directory;

    std::vector<std::string> expected = {
        "self " + *self,
        "cwd " + narrow(current),
        "read beside the program",
        "loaded " + program_directory + "\\plugins\\plug.dll",
        "env ZORVEX_ONEFILE_DIRECTORY=" + narrow(directory_of(exe)),
        "env ZORVEX_ORIGINAL_ARGV0=app",
        "env ZORVEX_ONEFILE_PARENT=" + parent,
        "env ZORVEX_ONEFILE_START=" + *time,
        "env ZORVEX_TEST_MARK=m\u00e4rk",
        "argc " + std::to_string(given.size() + 1),
        "arg 0: " + *self};
    for (size_t i = 0; i < given.size(); ++i)
        expected.push_back("arg " + std::to_string(i + 1) + ": " + narrow(given[i]));
    EXPECT_EQ(lines_of(result.out), expected);
    EXPECT_TRUE(result.left_behind.empty());
}

// The program's parent: the launcher's child copy, or the launcher itself.
TEST_P(Started, ProgramsParentIsTheStarter)
{
    started_run started = start(packaged_application(GetParam()), {.arguments = {L"--print-parent"}});
    const std::string launcher = std::to_string(GetProcessId(started.process));
    run_result result = finish(started);
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    std::optional<std::string> parent = after(result.out, "parent ");
    ASSERT_TRUE(parent) << result.out;
    if (GetParam() == starter::parent)
        EXPECT_EQ(*parent, launcher);
    else
        EXPECT_NE(*parent, launcher);
    EXPECT_TRUE(result.left_behind.empty());
}

// A shortcut's "Run: Minimized" (or `start /min`) reaches the program that
// the parent starts, and without one the program gets the system's default.
// A child copy is started with none, so its runner has none to pass on.
TEST_P(Started, ProgramGetsTheWindowStateTheLauncherGot)
{
    std::wstring exe = packaged_application(GetParam());
    run_result minimized = run(exe, {.arguments = {L"--print-show"}, .show_window = SW_SHOWMINNOACTIVE});
    ASSERT_EQ(minimized.exit_code, 0u) << minimized.out << minimized.err;
    const std::string shown = GetParam() == starter::parent ? std::to_string(SW_SHOWMINNOACTIVE) : "default";
    EXPECT_EQ(minimized.out, "show " + shown + "\r\n");
    run_result plain = run(exe, {.arguments = {L"--print-show"}});
    EXPECT_EQ(plain.out, "show default\r\n");
}

INSTANTIATE_TEST_SUITE_P(Runner, Started, both_starters,
                         [](const auto& info) { return name_of(info.param); });

struct status_case {
    const char* name;
    std::vector<std::wstring> arguments;
    DWORD status;
    friend void PrintTo(const status_case& c, std::ostream* out) { *out << c.name; }
};

class RunnerStatus : public testing::TestWithParam<std::tuple<starter, status_case>> {};

TEST_P(RunnerStatus, IsTheProgramsWithAll32Bits)
{
    const auto& [who, status] = GetParam();
    run_result result = run(packaged_application(who), {.arguments = status.arguments});
    EXPECT_EQ(result.exit_code, status.status) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.left_behind.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Runner, RunnerStatus,
    testing::Combine(both_starters,
                     testing::Values(status_case{"zero", {L"--exit", L"0"}, 0},
                                     status_case{"one", {L"--exit", L"1"}, 1},
                                     status_case{"byte_max", {L"--exit", L"255"}, 255},
                                     status_case{"access_violation_code", {L"--exit", L"0xC0000005"},
                                                 0xC0000005},
                                     status_case{"crash", {L"--crash"}, 0xC0000005})),
    [](const auto& info) {
        return name_of(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// The program moves itself away, then starts the package again: that copy is
// a child instance on the same unpacked folder (with either launcher), and
// its runner finds no program.
TEST(Runner, ProgramMissingAtRunTimeIsReportedWithStatus2)
{
    std::wstring exe = packaged_application(starter::runner_in_child);
    run_result result = run(exe, {.arguments = {L"--print-self", L"--move-self", L"moved.exe",
                                                L"--start", exe, L"--exit", L"9"}});
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    std::optional<std::string> self = after(result.out, "self ");
    ASSERT_TRUE(self) << result.out;
    EXPECT_EQ(after(result.out, "started status "), "2") << result.out;
    EXPECT_EQ(result.err, as_text_mode("Error, couldn't start '" + *self + "'. ([Error 2] "
                                       + system_message(ERROR_FILE_NOT_FOUND) + ")\n"));
    EXPECT_TRUE(result.left_behind.empty());
}

// The program never outlives the runner: stopped from outside, as the
// launcher stops it after a console event's grace, the runner takes it along.
TEST(Runner, ProgramEndsWhenTheRunnerIsStopped)
{
    std::wstring flags = scratch_directory(L"flags");
    std::wstring ready = flags + L"\\ready";
    std::wstring survived = flags + L"\\survived";
    started_run started = start(packaged_application(starter::runner_in_child),
                                {.arguments = {L"--print-parent", L"--touch", ready, L"--sleep",
                                               L"3000", L"--touch", survived}});
    for (int i = 0; i < 12000 && GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);  // two minutes at most, a safety net
    bytes out = read_file(started.directory + L"\\stdout.txt");
    std::optional<std::string> runner_id = after(std::string(out.begin(), out.end()), "parent ");
    ASSERT_TRUE(runner_id);
    HANDLE runner_process = OpenProcess(PROCESS_TERMINATE, FALSE, std::stoul(*runner_id));
    ASSERT_NE(runner_process, nullptr);
    EXPECT_TRUE(TerminateProcess(runner_process, 7));
    CloseHandle(runner_process);
    run_result result = finish(started);

    EXPECT_EQ(result.exit_code, 7u) << result.out << result.err;
    Sleep(4000);  // past the program's own end, had it gone on
    EXPECT_EQ(GetFileAttributesW(survived.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(result.left_behind.empty());
}

struct broken_case {
    const char* name;
    std::vector<entry> entries;
    std::string message_start;  // before the unpacked directory
    std::string message_end;    // after it
    friend void PrintTo(const broken_case& c, std::ostream* out) { *out << c.name; }
};

class RunnerBroken : public testing::TestWithParam<std::tuple<starter, broken_case>> {};

TEST_P(RunnerBroken, ReportsNamingTheFileWithStatus2)
{
    const auto& [who, broken] = GetParam();
    run_result result = run(packaged_application(who, broken.entries), {.arguments = {L"--exit", L"7"}});
    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(broken.message_start + narrow(result.temp) + "\\onefile_"))
        << result.err;
    EXPECT_NE(result.err.find(as_text_mode(broken.message_end)), std::string::npos) << result.err;
    EXPECT_TRUE(result.left_behind.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Runner, RunnerBroken,
    testing::Combine(both_starters, testing::Values(
        broken_case{"no_name_entry", {runner()}, "Error, couldn't read the program's name from '",
                    "\\zorvex-run.program'. ([Error 2] " + system_message(ERROR_FILE_NOT_FOUND)},
        broken_case{"name_not_utf8", {runner(), name_entry("pr\xf3gram.exe")},
                    "Error, couldn't read the program's name from '",
                    "\\zorvex-run.program'. ([Error 13] " + system_message(ERROR_INVALID_DATA)},
        broken_case{"name_empty", {runner(), name_entry("")},
                    "Error, couldn't read the program's name from '",
                    "\\zorvex-run.program'. ([Error 13] "},
        broken_case{"program_not_packed", {runner(), name_entry("bin\\gone.exe")},
                    "Error, couldn't start '", "\\bin\\gone.exe'. ([Error "},
        broken_case{"arguments_not_utf8",
                    {runner(), name_entry("bin\\gone.exe"), arguments_entry(std::string("caf\xe9\0", 5))},
                    "Error, couldn't read the program's arguments from '",
                    "\\zorvex-run.arguments'. ([Error 13] " + system_message(ERROR_INVALID_DATA)},
        broken_case{"arguments_unterminated", {runner(), name_entry("bin\\gone.exe"), arguments_entry("x")},
                    "Error, couldn't read the program's arguments from '",
                    "\\zorvex-run.arguments'. ([Error 13] "})),
    [](const auto& info) {
        return name_of(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// The program's name is an entry name like any other: one that would start a
// program outside the unpacked folder, or a device, is damaged data. A
// program of that name is packed beside, where a name taken as it stands
// would lead to it.
class RunnerRefusedName : public testing::TestWithParam<std::tuple<starter, const char*>> {};

TEST_P(RunnerRefusedName, EndsWithTheDecodeMessage)
{
    const auto& [who, name] = GetParam();
    std::vector<entry> entries = application_folder();
    entries[1] = name_entry(name);
    run_result result = run(packaged_application(who, entries), {.arguments = {L"--exit", L"7"}});
    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Runner, RunnerRefusedName,
    testing::Combine(both_starters,
                     testing::Values("..\\..\\..\\windows\\system32\\cmd.exe",
                                     "my bin\\..\\..\\program.exe", "C:\\Windows\\System32\\cmd.exe",
                                     "\\\\localhost\\c$\\program.exe", "\\my bin\\program.exe",
                                     "my bin\\CON.exe", "my bin.\\program.exe", "my bin/program.exe")),
    [](const auto& info) {
        std::string label = std::get<1>(info.param);
        for (char& c : label)
            c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name_of(std::get<0>(info.param)) + "_" + label;
    });

// ---- A program that Windows' loader ends before its entry point ----

std::vector<entry> folder_needing_plug(bool with_plug)
{
    std::vector<entry> entries = {runner(), name_entry("bin\\needs plug.exe"),
                                  {L"bin\\needs plug.exe",
                                   read_file(from_unix_path(ZORVEX_TEST_PROGRAM_NEEDING_PLUG_EXE))}};
    if (with_plug)
        entries.push_back({L"bin\\plug.dll", read_file(from_unix_path(ZORVEX_TEST_PLUG_DLL))});
    return entries;
}

class LoaderFailure : public testing::TestWithParam<starter> {};

// Windows looks for a program's DLLs in the current directory too: one of
// the tests' own, where plug.dll lies, would hide the missing one.
run_options away_from_plug()
{
    return {.current_directory = scratch_directory(L"current")};
}

// The status passes through, with one line that names the program and says
// what the status means, and the folder goes.
TEST_P(LoaderFailure, MissingDllIsExplainedAndItsStatusPassedOn)
{
    run_result result = run(packaged_application(GetParam(), folder_needing_plug(false)), away_from_plug());
    EXPECT_EQ(result.exit_code, static_cast<DWORD>(STATUS_DLL_NOT_FOUND)) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    std::string program = narrow(result.temp) + "\\onefile_";
    EXPECT_TRUE(result.err.starts_with("Error, couldn't start '" + program)) << result.err;
    EXPECT_TRUE(result.err.ends_with("\\bin\\needs plug.exe': a DLL it needs was not found "
                                     "(status 0xC0000135).\r\n"))
        << result.err;
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_TRUE(result.left_behind.empty());
}

// With its DLL the same program runs, and nothing is said.
TEST_P(LoaderFailure, ProgramWithItsDllRuns)
{
    run_result result = run(packaged_application(GetParam(), folder_needing_plug(true)), away_from_plug());
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(result.out, "plug 7\r\n");
    EXPECT_EQ(result.err, "");
}

// A program that ran and ended with a loader's status by itself (as one that
// passes on the status of a program it started would) gets no line: only the
// loader's own ending before the entry point is explained.
struct chosen_status {
    const char* name;
    std::vector<std::wstring> arguments;
    DWORD status;
    friend void PrintTo(const chosen_status& c, std::ostream* out) { *out << c.name; }
};

class LoaderStatusChosen : public testing::TestWithParam<std::tuple<starter, chosen_status>> {};

TEST_P(LoaderStatusChosen, IsPassedOnWithoutALine)
{
    const auto& [who, chosen] = GetParam();
    run_result result = run(packaged_application(who), {.arguments = chosen.arguments});
    EXPECT_EQ(result.exit_code, chosen.status) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Runner, LoaderStatusChosen,
    testing::Combine(both_starters,
                     testing::Values(chosen_status{"dll_not_found", {L"--exit", L"0xC0000135"}, 0xC0000135},
                                     chosen_status{"bad_image", {L"--exit", L"0xC000007B"}, 0xC000007B},
                                     chosen_status{"side_by_side", {L"--exit", L"0xC0150002"}, 0xC0150002},
                                     chosen_status{"at_once",
                                                   {L"--terminate", L"0xC0000135"}, 0xC0000135})),
    [](const auto& info) {
        return name_of(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(Runner, LoaderFailure, both_starters,
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
