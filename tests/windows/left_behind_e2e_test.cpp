// The folder's whole life end to end: runs killed at chosen points and runs
// of damaged packages, beside live runs and a copy that an application
// started; then one ordinary start. Every folder and file of the killed runs
// is gone after it, the live runs' folders are untouched, and a parent killed
// alone takes its child along.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

using namespace harness;

namespace {

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Polls until `condition` holds or `process` has ended; two minutes at most,
// a safety net and not a measure.
bool wait_until(const std::function<bool()>& condition, HANDLE process = nullptr)
{
    for (int i = 0; i < 120000; ++i) {
        if (condition())
            return true;
        if (process != nullptr && WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return condition();
        Sleep(1);
    }
    return false;
}

bytes incompressible(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    bytes out(size);
    for (uint8_t& byte : out)
        byte = static_cast<uint8_t>(generator());
    return out;
}

// The run's target directory: "onefile_<parent id>_<time>" in `temp`.
std::wstring folder_of(const std::wstring& temp, DWORD parent)
{
    WIN32_FIND_DATAW found;
    std::wstring pattern = temp + L"\\onefile_" + std::to_wstring(parent) + L"_*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    std::wstring folder;
    if (search == INVALID_HANDLE_VALUE)
        return folder;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            folder = temp + L"\\" + found.cFileName;
    } while (folder.empty() && FindNextFileW(search, &found));
    FindClose(search);
    return folder;
}

DWORD read_pid(const std::wstring& path)
{
    bytes content = read_file(path);
    return content.empty() ? 0 : std::stoul(std::string(content.begin(), content.end()));
}

void kill(HANDLE process)
{
    TerminateProcess(process, 9);
    WaitForSingleObject(process, INFINITE);
}

// run_code's options that wait for `flag`: each wait ends after a minute at
// most, and the live runs must outlast the whole campaign on a busy machine.
std::vector<std::wstring> waiting_for(const std::wstring& flag)
{
    std::vector<std::wstring> options;
    for (int i = 0; i < 5; ++i)
        options.insert(options.end(), {L"--wait-for", flag});
    return options;
}

// The packages of the campaign and the TEMP they all share.
struct campaign {
    std::wstring temp = scratch_directory(L"temp");
    std::wstring flags = scratch_directory(L"flags");
    std::wstring small = packaged_launcher(scratch_directory(L"small"),
                                           package({{L"app.dll", program_library()},
                                                    {L"data\\a.txt", text_bytes("a")}}));
    std::wstring large = packaged_launcher(scratch_directory(L"large"), [] {
        std::vector<entry> entries = {{L"app.dll", program_library()}};
        for (int i = 0; i < 8; ++i)
            entries.push_back({L"big\\part" + std::to_wstring(i), incompressible(4 << 20, i)});
        return package(entries);
    }());
    std::wstring many = packaged_launcher(scratch_directory(L"many"), [] {
        std::vector<entry> entries = {{L"app.dll", program_library()}};
        for (int i = 0; i < 3000; ++i)
            entries.push_back({L"files\\f" + std::to_wstring(i), text_bytes("small file")});
        return package(entries);
    }());
    int flag_count = 0;

    std::wstring flag(const wchar_t* name) { return flags + L"\\" + name + std::to_wstring(++flag_count); }
    started_run start_in_temp(const std::wstring& exe, std::vector<std::wstring> arguments)
    {
        return start(exe, {.arguments = std::move(arguments), .temp = temp});
    }
};

struct outcome {
    int killed = 0;        // runs killed, each leaving its folder
    int caught = 0;        // kills at the chosen point itself
    std::vector<std::wstring> left;  // folders the killed runs left
};

// ---- The ways a run is ended from outside ----

// The parent killed while it unpacks, once the given file is being written.
void kill_while_unpacking(campaign& c, outcome& o, const wchar_t* file)
{
    started_run run = c.start_in_temp(c.large, {});
    DWORD parent = GetProcessId(run.process);
    bool reached = wait_until([&] { return exists(folder_of(c.temp, parent) + L"\\big\\" + file); },
                              run.process);
    std::wstring folder = folder_of(c.temp, parent);
    kill(run.process);
    CloseHandle(run.process);
    o.caught += reached;
    ++o.killed;
    o.left.push_back(folder);
}

// The parent killed while its child runs; with `child_too`, the child right
// after it. Killed alone, the parent takes its child along.
void kill_while_child_runs(campaign& c, outcome& o, bool child_too)
{
    std::wstring pid_file = c.flag(L"pid");
    started_run run = c.start_in_temp(c.small, {L"--write-pid", pid_file, L"--wait-for", c.flag(L"never")});
    DWORD parent = GetProcessId(run.process);
    ASSERT_TRUE(wait_until([&] { return read_pid(pid_file) != 0; }, run.process));
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, read_pid(pid_file));
    ASSERT_NE(child, nullptr);
    std::wstring folder = folder_of(c.temp, parent);
    kill(run.process);
    if (child_too)
        TerminateProcess(child, 9);
    CloseHandle(run.process);
    EXPECT_EQ(WaitForSingleObject(child, 30000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the child outlived its killed parent";
    CloseHandle(child);
    o.caught += !folder.empty();
    ++o.killed;
    o.left.push_back(folder);
}

// The parent killed while it deletes its folder of 3000 files.
void kill_while_deleting(campaign& c, outcome& o)
{
    std::wstring ended = c.flag(L"ended");
    started_run run = c.start_in_temp(c.many, {L"--touch", ended});
    DWORD parent = GetProcessId(run.process);
    std::wstring folder;
    bool reached = wait_until(
        [&] {
            folder = folder.empty() ? folder_of(c.temp, parent) : folder;
            return !folder.empty() && exists(ended) && exists(folder)
                   && (!exists(folder + L"\\app.dll") || !exists(folder + L"\\files\\f0")
                       || !exists(folder + L"\\files\\f1500") || !exists(folder + L"\\files\\f2999"));
        },
        run.process);
    kill(run.process);
    CloseHandle(run.process);
    o.caught += reached;
    ++o.killed;
    o.left.push_back(folder);
}

TEST(LeftBehind, KilledRunsAreSweptAndLiveOnesLeftAlone)
{
    campaign c;
    outcome o;

    // Beside them: a live run, and a copy that its application started and
    // that outlives that run's parent.
    std::wstring live_go = c.flag(L"live_go");
    started_run live = c.start_in_temp(c.small, waiting_for(live_go));
    std::wstring copy_ready = c.flag(L"copy_ready");
    std::wstring copy_go = c.flag(L"copy_go");
    std::wstring copy_directory = c.flag(L"copy_directory");
    std::vector<std::wstring> copy_arguments = {L"--start-self", L"--write-directory", copy_directory,
                                                L"--touch", copy_ready};
    for (const std::wstring& option : waiting_for(copy_go))
        copy_arguments.push_back(option);
    copy_arguments.insert(copy_arguments.end(), {L"--then", L"--wait-for", copy_ready});
    run_result relaunched = run(c.small, {.arguments = copy_arguments, .temp = c.temp});
    ASSERT_EQ(relaunched.exit_code, 0u) << relaunched.out << relaunched.err;
    bytes copy_folder_bytes = read_file(copy_directory);
    std::wstring copy_folder(copy_folder_bytes.begin(), copy_folder_bytes.end());
    ASSERT_TRUE(exists(copy_folder + L"\\data\\a.txt")) << "deleted under the copy";
    ASSERT_TRUE(wait_until(
        [&] { return exists(folder_of(c.temp, GetProcessId(live.process)) + L"\\data\\a.txt"); }));
    std::wstring live_folder = folder_of(c.temp, GetProcessId(live.process));

    kill_while_unpacking(c, o, L"part1");
    kill_while_unpacking(c, o, L"part5");
    kill_while_child_runs(c, o, false);
    kill_while_child_runs(c, o, true);
    kill_while_deleting(c, o);
    kill_while_deleting(c, o);
    // Damaged packages end with status 2 and delete their own folders at once.
    int damaged_runs = 0;
    for (size_t cut : {size_t{3000}, size_t{40000}}) {
        bytes data = package({{L"app.dll", program_library()},
                              {L"big", incompressible(200000, 7)}});
        data.resize(data.size() - cut);
        run_result damaged = run(packaged_launcher(scratch_directory(L"damaged"), data), {.temp = c.temp});
        EXPECT_EQ(damaged.exit_code, 2u) << damaged.out << damaged.err;
        ++damaged_runs;
    }
    std::vector<std::wstring> before = list_tree(c.temp);

    run_result ordinary = run(c.small, {.arguments = {L"--exit", L"4"}, .temp = c.temp});
    EXPECT_EQ(ordinary.exit_code, 4u) << ordinary.out << ordinary.err;

    int swept = 0;
    for (const std::wstring& folder : o.left) {
        if (folder.empty())
            continue;
        EXPECT_FALSE(exists(folder)) << narrow(folder);
        EXPECT_FALSE(exists(folder + L".lock")) << narrow(folder);
        swept += !exists(folder) && !exists(folder + L".lock");
    }
    std::vector<std::wstring> after = list_tree(c.temp);
    std::wstring live_name = live_folder.substr(c.temp.size() + 1);
    std::wstring copy_name = copy_folder.substr(c.temp.size() + 1);
    for (const std::wstring& path : after)
        EXPECT_TRUE(path.starts_with(live_name) || path.starts_with(copy_name)) << "left: " << narrow(path);
    EXPECT_TRUE(exists(live_folder + L"\\data\\a.txt"));
    EXPECT_TRUE(exists(copy_folder + L"\\data\\a.txt"));
    EXPECT_GT(o.caught, o.killed / 2) << "too few kills came at their point";

    // The live run ends as usual; the copy's folder goes with the next start after it.
    write_file(live_go, {});
    EXPECT_EQ(finish(live).exit_code, 0u);
    write_file(copy_go, {});
    EXPECT_TRUE(wait_until([&] {
        HANDLE lock = CreateFileW((copy_folder + L".lock").c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (lock != INVALID_HANDLE_VALUE)
            CloseHandle(lock);
        return lock != INVALID_HANDLE_VALUE;
    })) << "the copy never ended";
    EXPECT_EQ(run(c.small, {.temp = c.temp}).exit_code, 0u);
    EXPECT_EQ(list_tree(c.temp), std::vector<std::wstring>{});

    printf("| runs killed | at their point | folders swept | damaged runs | live folders kept | entries in TEMP before the sweep |\n");
    printf("| %d | %d | %d | %d | 2 | %zu |\n", o.killed, o.caught, swept, damaged_runs, before.size());
}

}  // namespace
