// Clean-up end to end: a file held open in the target directory outlives the
// bounded retries, and twenty copies of one program each use and remove their own directory.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace harness;

namespace {

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Polls for files that run_code creates; two minutes are a safety net only.
bool wait_for_files(const std::vector<std::wstring>& paths)
{
    for (int i = 0; i < 12000; ++i) {
        if (std::all_of(paths.begin(), paths.end(), exists))
            return true;
        Sleep(10);
    }
    return false;
}

bool contains(const std::vector<std::wstring>& list, const std::wstring& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(Cleanup, FileHeldOpenOutlivesTheRetriesAndStatusPassesThrough)
{
    std::wstring exe = packaged_launcher(
        scratch_directory(), package({{L"app.dll", program_library()},
                                      {L"held.txt", text_bytes("held")},
                                      {L"sub\\other.txt", text_bytes("other")}}));
    std::wstring flags = scratch_directory(L"flags");
    std::wstring running = flags + L"\\running";
    std::wstring go = flags + L"\\go";
    started_run started = start(
        exe, {.arguments = {L"--touch", running, L"--wait-for", go, L"--exit", L"5"}});
    ASSERT_TRUE(wait_for_files({running}));
    std::wstring target = target_directory_in(started.temp);
    ASSERT_FALSE(target.empty());
    // Open without FILE_SHARE_DELETE: the shell's delete of this file must fail.
    HANDLE held = CreateFileW((target + L"\\held.txt").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    write_file(go, {});
    run_result result = finish(started);
    CloseHandle(held);

    EXPECT_EQ(result.exit_code, 5u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    std::wstring name = target.substr(started.temp.size() + 1);
    EXPECT_TRUE(contains(result.left_behind, name + L"\\"));
    EXPECT_TRUE(contains(result.left_behind, name + L"\\held.txt"));
}

// Twenty runs of one .exe alive at the same time: the process id and the
// 100-ns start time in the name keep their directories apart in one TEMP.
TEST(Cleanup, TwentyCopiesAtOnceEachUseAndRemoveTheirOwnDirectory)
{
    constexpr int copies = 20;
    std::wstring exe =
        packaged_launcher(scratch_directory(), package({{L"app.dll", program_library()}}));
    std::wstring temp = scratch_directory(L"shared_temp");
    std::wstring flags = scratch_directory(L"flags");
    std::wstring go = flags + L"\\go";
    std::vector<started_run> runs;
    std::vector<std::wstring> running;
    for (int i = 0; i < copies; ++i) {
        running.push_back(flags + L"\\running" + std::to_wstring(i));
        runs.push_back(start(exe, {.arguments = {L"--print-directory", L"--touch", running.back(),
                                                 L"--wait-for", go, L"--exit", std::to_wstring(i)},
                                   .temp = temp}));
    }
    bool all_running = wait_for_files(running);
    std::string not_running;
    for (int i = 0; i < copies; ++i)
        if (!exists(running[i]))
            not_running += " " + std::to_string(i);
    std::vector<std::wstring> while_running = list_tree(temp);
    write_file(go, {});

    std::set<std::string> directories;
    for (int i = 0; i < copies; ++i) {
        run_result result = finish(runs[i]);
        EXPECT_EQ(result.exit_code, static_cast<DWORD>(i)) << result.out << result.err;
        size_t at = result.out.find("library directory=");
        EXPECT_NE(at, std::string::npos) << "copy " << i << ": out \"" << result.out << "\" err \""
                                         << result.err << "\"";
        if (at != std::string::npos)
            directories.insert(result.out.substr(at, result.out.find("\r\n", at) - at));
    }
    ASSERT_TRUE(all_running) << "not running after two minutes:" << not_running;
    EXPECT_EQ(std::count_if(while_running.begin(), while_running.end(),
                            [](const auto& path) { return path.find(L'\\') == path.size() - 1; }),
              copies);
    EXPECT_EQ(directories.size(), static_cast<size_t>(copies));
    EXPECT_TRUE(list_tree(temp).empty());
}

}  // namespace
