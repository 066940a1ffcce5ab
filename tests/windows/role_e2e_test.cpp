// The role decision with real processes: which values of the parent variable
// make a parent that unpacks, and when a copy runs as a further child instance.
#include "harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace harness;

namespace {

using harness::system_time_now;

const std::wstring parent_name = L"ZORVEX_ONEFILE_PARENT";
const std::wstring start_name = L"ZORVEX_ONEFILE_START";
const std::vector<std::wstring> report_arguments = {L"--print-env", L"--print-directory"};

// "NAME=VALUE" lines of the program library's report; absent variables are left out.
std::map<std::string, std::string> reported(const std::string& out)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        else if (line.rfind("pid ", 0) == 0)
            values["pid"] = line.substr(4);
    }
    return values;
}

std::string text(DWORD number)
{
    return std::to_string(number);
}

bool is_decimal(const std::string& value)
{
    return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
}

std::wstring directory_of(const std::wstring& path)
{
    return path.substr(0, path.rfind(L'\\'));
}

bytes two_entry_package()
{
    return package({{L"app.dll", program_library()}, {L"data.txt", text_bytes("data")}});
}

// Waits, as a safety net at most a minute, until `path` exists.
bool appears(const std::wstring& path)
{
    for (int i = 0; i < 6000; ++i) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(10);
    }
    return false;
}

// ---- Values that do not name a live copy of the same executable ----

const std::wstring inherited_start = L"4242";

struct stale_parent {
    const char* label;
    // The value of ZORVEX_ONEFILE_PARENT, made for the packaged executable; nullopt: absent.
    std::function<std::optional<std::wstring>(const std::wstring& exe)> value;
    // Absent or empty counts as no parent at all: the inherited start time stays.
    bool start_kept;
    friend void PrintTo(const stale_parent& p, std::ostream* out) { *out << p.label; }
};

std::wstring id_of_ended_copy(const std::wstring& exe, bool keep_referenced)
{
    started_run copy = start(exe);
    DWORD id = GetProcessId(copy.process);
    static std::vector<HANDLE> kept;  // held until the test program ends, so the id stays taken
    if (keep_referenced)
        kept.push_back(OpenProcess(SYNCHRONIZE, FALSE, id));
    finish(copy);
    return std::to_wstring(id);
}

class StaleParent : public testing::TestWithParam<stale_parent> {};

TEST_P(StaleParent, RunsAsParentThatUnpacks)
{
    std::wstring exe = packaged_launcher(scratch_directory(), two_entry_package());
    std::map<std::wstring, std::optional<std::wstring>> environment = {{start_name, inherited_start}};
    environment[parent_name] = GetParam().value(exe);

    long long before = system_time_now();
    started_run started = start(exe, {.arguments = report_arguments, .environment = environment});
    DWORD launcher_id = GetProcessId(started.process);
    run_result result = finish(started);
    long long after = system_time_now();

    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    auto values = reported(result.out);
    EXPECT_EQ(values[narrow(parent_name)], text(launcher_id));
    EXPECT_NE(values["pid"], text(launcher_id)) << "run_code ran in the launcher itself";
    std::string start_value = values[narrow(start_name)];
    if (GetParam().start_kept) {
        EXPECT_EQ(start_value, narrow(inherited_start));
    } else {
        ASSERT_TRUE(is_decimal(start_value)) << start_value;
        EXPECT_LE(before, std::stoll(start_value));
        EXPECT_LE(std::stoll(start_value), after);
    }
    EXPECT_EQ(values["library directory"],
              narrow(result.temp) + "\\onefile_" + text(launcher_id) + "_" + start_value);
    EXPECT_NE(result.out.find("file data.txt"), std::string::npos) << result.out;
    EXPECT_TRUE(result.left_behind.empty());
    EXPECT_EQ(values["ZORVEX_ONEFILE_DIRECTORY"], narrow(directory_of(exe)));
}

INSTANTIATE_TEST_SUITE_P(
    Role, StaleParent,
    testing::Values(
        stale_parent{"absent", [](auto&) { return std::nullopt; }, true},
        stale_parent{"empty", [](auto&) { return L""; }, true},
        stale_parent{"letter_after_digits", [](auto&) { return L"12x"; }, false},
        stale_parent{"out_of_range", [](auto&) { return L"99999999999999999999"; }, false},
        stale_parent{"ended_copy_still_referenced",
                     [](auto& exe) { return id_of_ended_copy(exe, true); }, false},
        stale_parent{"ended_copy_released", [](auto& exe) { return id_of_ended_copy(exe, false); }, false},
        stale_parent{"live_other_program",
                     [](auto&) { return std::to_wstring(GetCurrentProcessId()); }, false},
        // The longest value the launcher reads is a value (and not a number); one more
        // character does not fit its value buffer and reads as absent. (Wine 8.0's
        // GetEnvironmentVariableW already reports 0 for that one.)
        stale_parent{"longest_value", [](auto&) { return std::wstring(32767, L'x'); }, false},
        stale_parent{"too_long_counts_as_absent", [](auto&) { return std::wstring(32768, L'x'); }, true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- A live copy of the same executable file ----

// A packaged launcher whose program library waits for a flag file, so that its
// parent instance stays alive with its target directory unpacked.
struct waiting_launcher {
    std::wstring directory = scratch_directory();
    std::wstring exe = packaged_launcher(directory, two_entry_package());
    std::wstring flag = directory + L"\\release";
    std::wstring temp = directory + L"\\shared temp";
    std::wstring start_time = L"5150";
    started_run run;
    DWORD id = 0;

    waiting_launcher()
    {
        CreateDirectoryW(temp.c_str(), nullptr);
        run = start(exe, {.arguments = {L"--wait-for", flag},
                          .environment = {{start_name, start_time}},
                          .temp = temp});
        id = GetProcessId(run.process);
    }
    ~waiting_launcher()
    {
        if (run.process)
            release();
    }
    std::wstring target_directory() const
    {
        return temp + L"\\onefile_" + std::to_wstring(id) + L"_" + start_time;
    }
    // Starts PROGRAM with the variables that A's child would see.
    started_run start_as_its_child(const std::wstring& program, std::vector<std::wstring> arguments) const
    {
        return start(program, {.arguments = std::move(arguments),
                               .environment = {{parent_name, std::to_wstring(id)}, {start_name, start_time}},
                               .temp = temp});
    }
    run_result release()
    {
        write_file(flag, {});
        return finish(run);
    }
};

TEST(Role, LiveCopyOfTheSameFileMakesAChildInstance)
{
    waiting_launcher a;
    ASSERT_TRUE(appears(a.target_directory() + L"\\data.txt")) << "A never unpacked";

    started_run b = a.start_as_its_child(a.exe, {L"--print-env", L"--print-directory", L"--exit", L"5"});
    DWORD b_id = GetProcessId(b.process);
    run_result result = finish(b);

    EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
    auto values = reported(result.out);
    EXPECT_EQ(values["pid"], text(b_id)) << "run_code ran in another process";
    EXPECT_EQ(values[narrow(parent_name)], text(a.id));
    EXPECT_EQ(values[narrow(start_name)], narrow(a.start_time));
    EXPECT_EQ(values.count("ZORVEX_ONEFILE_DIRECTORY"), 0u);
    EXPECT_EQ(values.count("ZORVEX_ORIGINAL_ARGV0"), 0u);
    EXPECT_EQ(values["library directory"], narrow(a.target_directory()));
    std::wstring a_directory = a.target_directory().substr(a.temp.size() + 1) + L"\\";
    std::wstring a_lock = a.target_directory().substr(a.temp.size() + 1) + L".lock";
    std::vector<std::wstring> only_a = {a_lock, a_directory, a_directory + L"app.dll",
                                        a_directory + L"data.txt"};
    EXPECT_EQ(result.left_behind, only_a);  // nothing unpacked, no directory of its own

    run_result a_result = a.release();
    EXPECT_EQ(a_result.exit_code, 0u) << a_result.out << a_result.err;
    EXPECT_TRUE(a_result.left_behind.empty());
}

TEST(Role, LiveCopyOfIdenticalBytesElsewhereIsNotAParent)
{
    waiting_launcher a;
    ASSERT_TRUE(appears(a.target_directory() + L"\\data.txt")) << "A never unpacked";
    std::wstring other_directory = scratch_directory(L"other");
    std::wstring twin = other_directory + L"\\app.exe";
    ASSERT_TRUE(CopyFileW(a.exe.c_str(), twin.c_str(), FALSE));

    started_run b = a.start_as_its_child(twin, report_arguments);
    DWORD b_id = GetProcessId(b.process);
    run_result result = finish(b);

    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    auto values = reported(result.out);
    EXPECT_EQ(values[narrow(parent_name)], text(b_id));
    std::string start_value = values[narrow(start_name)];
    EXPECT_TRUE(is_decimal(start_value) && start_value != narrow(a.start_time)) << start_value;
    EXPECT_EQ(values["library directory"],
              narrow(a.temp) + "\\onefile_" + text(b_id) + "_" + start_value);
    EXPECT_EQ(values["ZORVEX_ONEFILE_DIRECTORY"], narrow(other_directory));
    a.release();
}

// ---- Copies of copies stay bounded where the parent cannot be checked ----

size_t count_lines_starting(const std::string& out, const std::string& start)
{
    size_t count = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        count += line.rfind(start, 0) == 0;
    return count;
}

std::wstring launcher_with_blind_parent_check()
{
    return packaged_launcher(scratch_directory(), two_entry_package(), L"app.exe",
                             from_unix_path(ZORVEX_BLIND_LAUNCHER_EXE));
}

TEST(Role, ChildOfAParentStaysAChildWhereTheCheckFails)
{
    run_result result = run(launcher_with_blind_parent_check(),
                            {.arguments = {L"--print-env", L"--exit", L"7"}, .timeout_ms = 60000});
    EXPECT_EQ(result.exit_code, 7u) << result.out << result.err;
    EXPECT_EQ(count_lines_starting(result.out, "pid "), 1u) << result.out;
    EXPECT_TRUE(result.left_behind.empty());
}

// The application's own copy is no parent's child: where the check fails it
// takes the parent role, and its own child stays one.
TEST(Role, ApplicationsOwnCopyNestsOnceWhereTheCheckFails)
{
    run_result result = run(launcher_with_blind_parent_check(),
                            {.arguments = {L"--spawn-self", L"--print-env", L"--exit", L"3"},
                             .timeout_ms = 60000});
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(count_lines_starting(result.out, "pid "), 1u) << result.out;
    EXPECT_EQ(count_lines_starting(result.out, "nested status 3"), 1u) << result.out;
    EXPECT_TRUE(result.left_behind.empty());
}

// ---- The directory the parent names for the program library ----

TEST(Role, ExecutableInDriveRootGivesDriveAsDirectory)
{
    std::wstring name = L"zorvex_role_test_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    std::wstring exe = packaged_launcher(L"C:", two_entry_package(), name);
    run_result result = run(exe, {.arguments = {L"--print-env"}});
    DeleteFileW(exe.c_str());

    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(reported(result.out)["ZORVEX_ONEFILE_DIRECTORY"], "C:");
}

}  // namespace
