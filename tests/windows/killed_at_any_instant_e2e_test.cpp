// Runs killed at instants spread over what they do, again and again, each
// followed by an ordinary start: a sweep over a folder of links keeps every
// file they lead to, a killed repair is finished with the right bytes, and a
// parent killed while it starts its program leaves no process and no folder.
#include "harness.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

using namespace harness;

namespace {

using clock_type = std::chrono::steady_clock;

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint64_t size_of(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA found;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &found))
        return 0;
    return uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
}

void kill(HANDLE process)
{
    TerminateProcess(process, 9);
    WaitForSingleObject(process, INFINITE);
}

double milliseconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Polls until `condition` holds or `process` has ended; two minutes at most,
// a safety net and not a measure.
bool wait_until(const std::function<bool()>& condition, HANDLE process)
{
    for (int i = 0; i < 120000; ++i) {
        if (condition())
            return true;
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return condition();
        Sleep(1);
    }
    return false;
}

// Kill instants spread evenly over [0, span) ms, each at a random place in
// its share: the same coverage in every run, never the same instants.
std::vector<double> instants_over(double span, int count)
{
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_real_distribution<double> place(0.0, 1.0);
    std::vector<double> instants;
    for (int i = 0; i < count; ++i)
        instants.push_back(span * (i + place(generator)) / count);
    return instants;
}

// `exe` started, and killed once `instant` ms have passed, unless it ended before.
void start_and_kill_at(const std::wstring& exe, const run_options& options, double instant)
{
    started_run run = start(exe, options);
    auto started = clock_type::now();
    while (milliseconds_since(started) < instant && WaitForSingleObject(run.process, 0) == WAIT_TIMEOUT)
        Sleep(0);
    kill(run.process);
    finish(run);
}

bytes incompressible(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    bytes out(size);
    for (uint8_t& byte : out)
        byte = static_cast<uint8_t>(generator());
    return out;
}

// The ids of the processes whose image is named `name`.
std::vector<DWORD> processes_named(const std::wstring& name)
{
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W process = {};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(snapshot, &process); more; more = Process32NextW(snapshot, &process))
        if (_wcsicmp(process.szExeFile, name.c_str()) == 0)
            found.push_back(process.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// ---- The sweep ----

// A folder that a killed run left (its lock says so) holding links to files
// outside TEMP, and files of its own: each start's sweep goes over the links
// while its child runs, and removes the own files (Wine, 8.0, leaves the links
// themselves: see remove_tree_unit_test). Each start is killed at an instant
// spread over the check of the folder's entries, measured first: from the
// child's start, when the sweep begins, to the removal of the first own file.
TEST(KilledAtAnyInstant, SweepOverAFolderOfLinksKeepsEveryFileOutside)
{
    constexpr int link_count = 300;
    constexpr int own_count = 20;
    constexpr int kill_count = 40;
    std::wstring temp = scratch_directory(L"temp");
    std::wstring outside = scratch_directory(L"outside");
    std::wstring left = temp + L"\\onefile_1_1";
    ASSERT_TRUE(CreateDirectoryW(left.c_str(), nullptr));
    write_file(left + L".lock", text_bytes("ZVL1"));
    // The files and links made by one shell and one ln, not a process each.
    std::wstring script = scratch_directory(L"script") + L"\\links.sh";
    write_file(script, text_bytes("cd \"$1\" && i=0 && while [ $i -lt " + std::to_string(link_count)
                                  + " ]; do echo keep > t$i; i=$((i+1)); done && ln -s \"$PWD\"/t* \"$2\"/\n"));
    ASSERT_EQ(run_unix_program(L"Z:\\bin\\sh", L"sh " + unix_path(script) + L" " + unix_path(outside) + L" "
                                                   + unix_path(left)),
              0u);
    auto make_own_files = [&] {
        for (int i = 0; i < own_count; ++i)
            write_file(left + L"\\own" + std::to_wstring(i), text_bytes("own"));
    };
    auto own_files_left = [&] {
        int count = 0;
        for (int i = 0; i < own_count; ++i)
            count += exists(left + L"\\own" + std::to_wstring(i));
        return count;
    };
    // A name of this test process's own: tests running beside it start others.
    std::wstring name = L"sweeping_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    std::wstring exe = packaged_launcher(scratch_directory(L"exe"),
                                         package({{L"app.dll", program_library()}, {L"a.txt", text_bytes("a")}}),
                                         name);
    run_options options = {.arguments = {L"--exit", L"0"}, .temp = temp};
    auto child_started = [&] { return processes_named(name).size() >= 2; };

    make_own_files();
    started_run measured = start(exe, options);
    ASSERT_TRUE(wait_until(child_started, measured.process));
    auto sweep_start = clock_type::now();
    ASSERT_TRUE(wait_until([&] { return own_files_left() < own_count; }, measured.process));
    double sweep_length = milliseconds_since(sweep_start);
    EXPECT_EQ(finish(measured).exit_code, 0u);
    EXPECT_EQ(own_files_left(), 0) << "the sweep did not take the left folder's own files";

    int deleted_outside = 0, killed_in_sweep = 0;
    for (double instant : instants_over(sweep_length, kill_count)) {
        make_own_files();
        started_run run = start(exe, options);
        if (wait_until(child_started, run.process)) {
            auto started = clock_type::now();
            while (milliseconds_since(started) < instant && WaitForSingleObject(run.process, 0) == WAIT_TIMEOUT)
                Sleep(0);
            killed_in_sweep += own_files_left() == own_count;
        }
        kill(run.process);
        finish(run);
        for (int i = 0; i < link_count; ++i) {
            std::wstring target = outside + L"\\t" + std::to_wstring(i);
            if (!exists(target)) {
                ADD_FAILURE() << "killed at " << instant << " ms: " << narrow(target) << " was deleted";
                ++deleted_outside;
                write_file(target, text_bytes("keep\n"));
            }
        }
    }

    // One more start: the killed runs' folders go, the links and what they
    // lead to stay.
    make_own_files();
    EXPECT_EQ(run(exe, options).exit_code, 0u);
    EXPECT_EQ(own_files_left(), 0);
    for (const std::wstring& path : list_tree(temp))
        EXPECT_TRUE(path == L"onefile_1_1.lock" || path == L"onefile_1_1\\"
                    || (path.starts_with(L"onefile_1_1\\t") && path.find(L'\\', 12) == std::wstring::npos))
            << "left: " << narrow(path);
    for (int i = 0; i < link_count; ++i)
        EXPECT_EQ(read_file(outside + L"\\t" + std::to_wstring(i)), text_bytes("keep\n")) << i;
    EXPECT_GT(killed_in_sweep, kill_count / 2) << "too few kills came during the sweep";
    // Wine leaves links behind; Unix rm removes them unfollowed.
    run_unix_program(L"Z:\\bin\\rm", L"rm -rf " + unix_path(temp) + L" " + unix_path(outside));
    printf("| links | kills | of them in the sweep | sweep measured (ms) | files outside deleted |\n");
    printf("| %d | %d | %d | %.0f | %d |\n", link_count, kill_count, killed_in_sweep, sweep_length,
           deleted_outside);
}

// ---- The repair ----

const std::wstring build_below_temp = L"once\\ZorvexOnce\\1.0.0-1.0.0.0_build";

// The big file spans frames of 8 MiB and a small last one, decoded at once
// on every core: the last frame's decoder makes the file whole in size while
// another still writes an earlier frame.
struct repair_campaign {
    std::vector<entry> entries = {{L"app.dll", program_library()},
                                  {L"data\\big.bin", incompressible((3 << 23) + (1 << 20), 33)},
                                  {L"a.txt", text_bytes("alpha")}};
    std::wstring temp = scratch_directory(L"temp");
    std::wstring build = temp + L"\\" + build_below_temp;
    std::wstring big = build + L"\\data\\big.bin";
    std::wstring exe;

    repair_campaign()
    {
        bytes stream = entry_stream(entries);
        std::vector<table_record> records = records_of(stream);
        size_t content = records[1].offset + 2 * (records[1].name.size() + 1) + 8;
        exe = packaged_launcher(
            scratch_directory(L"exe"),
            attached_data(compress(stream, {.frame_starts = {content + (1 << 23), content + (2 << 23),
                                                             content + (3 << 23)},
                                            .entry_table = true})),
            L"app.exe", from_unix_path(ZORVEX_EXTRACT_ONCE_LAUNCHER_EXE));
    }

    // Cut to half its size; with `manifest_too`, the manifest goes as well.
    void damage(bool manifest_too)
    {
        HANDLE file = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER half;
        half.QuadPart = static_cast<LONGLONG>(entries[1].content.size() / 2);
        SetFilePointerEx(file, half, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        CloseHandle(file);
        if (manifest_too)
            ASSERT_TRUE(DeleteFileW((build + L"\\.zorvex-manifest").c_str()));
    }

    bool whole() { return read_file(big) == entries[1].content && read_file(build + L"\\a.txt") == entries[2].content; }
};

TEST(KilledAtAnyInstant, KilledRepairIsFinishedByTheNextStartWithTheRightBytes)
{
    constexpr int kill_count = 6;
    repair_campaign c;
    run_options options = {.arguments = {L"--exit", L"5"}, .temp = c.temp};
    ASSERT_EQ(run(c.exe, options).exit_code, 5u);
    ASSERT_TRUE(c.whole());

    // The repair's length, measured once.
    c.damage(false);
    auto started = clock_type::now();
    ASSERT_EQ(run(c.exe, options).exit_code, 5u);
    double repair_length = milliseconds_since(started);
    ASSERT_TRUE(c.whole());

    int left_wrong = 0, killed_at_full_size = 0;
    std::vector<double> instants = instants_over(repair_length, kill_count);
    for (int i = 0; i < 2 * kill_count; ++i) {
        bool manifest_too = i % 4 == 3;
        c.damage(manifest_too);
        uint64_t full = c.entries[1].content.size();
        if (i % 2 == 0) {
            // The moment the file is at its full size.
            started_run repairing = start(c.exe, options);
            bool reached = wait_until([&] { return size_of(c.big) == full; }, repairing.process);
            kill(repairing.process);
            finish(repairing);
            killed_at_full_size += reached;
        } else {
            start_and_kill_at(c.exe, options, instants[i / 2]);
        }
        run_result next = run(c.exe, options);
        EXPECT_EQ(next.exit_code, 5u) << next.out << next.err;
        if (!c.whole()) {
            ++left_wrong;
            ADD_FAILURE() << "kill " << i << (i % 2 == 0 ? " at full size" : " at an instant")
                          << (manifest_too ? ", manifest gone too" : "") << ": the next start left wrong bytes";
            c.damage(false);  // repaired again, so that the next round starts from the right bytes
            ASSERT_EQ(run(c.exe, options).exit_code, 5u);
        }
        for (const std::wstring& path : list_tree(c.temp))
            EXPECT_EQ(path.find(L".partial-"), std::wstring::npos) << "left: " << narrow(path);
    }
    EXPECT_GT(killed_at_full_size, 0);
    printf("| kills | of them at full size | repair measured (ms) | left with wrong bytes |\n");
    printf("| %d | %d | %.0f | %d |\n", 2 * kill_count, killed_at_full_size, repair_length, left_wrong);
}

// ---- The program's start ----

// Who starts the program: the parent of an `exe --run` build, or the runner
// in the child copy of a plain launcher.
enum class starter { parent, runner_in_child };
void PrintTo(starter who, std::ostream* out) { *out << (who == starter::parent ? "parent" : "runner_in_child"); }

class KilledWhileStartingTheProgram : public testing::TestWithParam<starter> {};

// The launcher's parent killed the moment the program's process exists: in
// an `exe --run` build the parent is the program's starter; otherwise its
// death ends the child, which is.
TEST_P(KilledWhileStartingTheProgram, LeavesNoProcessAndItsFolderIsSwept)
{
    constexpr int kill_count = 30;
    // A name of this test process's own: tests running beside it start others.
    std::wstring program = L"started_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    std::vector<entry> entries = {{L"zorvex-run.dll", read_file(from_unix_path(ZORVEX_RUNNER_DLL))},
                                  {L"zorvex-run.program", text_bytes(narrow(program))},
                                  {program, read_file(from_unix_path(ZORVEX_TEST_SHOWN_PROGRAM_EXE))},
                                  {L"data.bin", incompressible(1 << 20, 5)}};
    std::wstring exe = packaged_launcher(
        scratch_directory(L"exe"), package(entries), L"app.exe",
        GetParam() == starter::parent ? from_unix_path(ZORVEX_PROGRAM_STARTING_LAUNCHER_EXE) : std::wstring());
    std::wstring temp = scratch_directory(L"temp");
    run_options options = {.arguments = {L"--sleep", L"600000"}, .temp = temp};

    int caught = 0;
    std::vector<HANDLE> outlived;
    std::vector<DWORD> outlived_ids;
    auto new_processes = [&] {
        std::vector<DWORD> found = processes_named(program);
        std::erase_if(found, [&](DWORD id) { return std::ranges::find(outlived_ids, id) != outlived_ids.end(); });
        return found;
    };
    for (int i = 0; i < kill_count; ++i) {
        started_run run = start(exe, options);
        std::vector<DWORD> found;
        caught += wait_until([&] { return !(found = new_processes()).empty(); }, run.process);
        kill(run.process);
        finish(run);
        for (DWORD id : found) {
            HANDLE started = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
            if (started == nullptr)
                continue;  // ended already
            if (WaitForSingleObject(started, 10000) == WAIT_OBJECT_0) {
                CloseHandle(started);
                continue;
            }
            ADD_FAILURE() << "kill " << i << ": the program outlived its killed starter";
            outlived.push_back(started);
            outlived_ids.push_back(id);
        }
    }
    // The next start sweeps every killed run's folder; its own goes at its end.
    run_result next = run(exe, {.arguments = {L"--exit", L"3"}, .temp = temp});
    EXPECT_EQ(next.exit_code, 3u) << next.out << next.err;
    EXPECT_EQ(list_tree(temp), std::vector<std::wstring>{});
    for (HANDLE started : outlived) {
        kill(started);
        CloseHandle(started);
    }
    EXPECT_GT(caught, kill_count / 2) << "too few kills came while the program was being started";
    printf("| starter | kills | with the program's process there | programs left running |\n");
    printf("| %s | %d | %d | %zu |\n", GetParam() == starter::parent ? "parent" : "runner in child", kill_count,
           caught, outlived.size());
}

INSTANTIATE_TEST_SUITE_P(KilledAtAnyInstant, KilledWhileStartingTheProgram,
                         testing::Values(starter::parent, starter::runner_in_child),
                         [](const auto& info) {
                             return std::string(info.param == starter::parent ? "parent" : "runner_in_child");
                         });

}  // namespace
