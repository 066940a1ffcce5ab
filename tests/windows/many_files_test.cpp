// A package of 100,000 small files, as an interpreter with its libraries has,
// under an open-file limit of 20,000 (CMakeLists.txt starts this test with
// `ulimit -n 20000`): the default mode and extract-once start, run and clean
// up with status 0, however many files the package holds.
#include "harness.h"

#include <gtest/gtest.h>

#include <cwchar>

using namespace harness;

namespace {

constexpr size_t file_count = 100000;
constexpr size_t files_per_folder = 200;
constexpr DWORD long_run_ms = 900000;

std::vector<entry> many_files()
{
    std::vector<entry> entries = {{L"app.dll", program_library()}};
    for (size_t i = 0; i < file_count; ++i) {
        wchar_t name[64];
        swprintf(name, 64, L"pkg%03zu\\m%05zu.py", i / files_per_folder, i);
        entries.push_back({name, text_bytes("value = " + std::to_string(i) + "\n")});
    }
    return entries;
}

// Frames of 256 KiB, so that every decoder writes files that others made.
bytes framed(const std::vector<entry>& entries)
{
    bytes stream = entry_stream(entries);
    std::vector<size_t> starts;
    for (size_t at = 256 * 1024; at < stream.size(); at += 256 * 1024)
        starts.push_back(at);
    return attached_data(compress(stream, {.checksum = true, .frame_starts = starts, .entry_table = true}));
}

// The child starts only once every file is made and written, so its status
// tells that all 100,000 were.
TEST(ManyFiles, HundredThousandFilesStartRunAndLeaveNothing)
{
    std::wstring exe = packaged_launcher(scratch_directory(), framed(many_files()));
    run_result result = run(exe, {.arguments = {L"--exit", L"5"}, .timeout_ms = long_run_ms});
    EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty()) << result.left_behind.size() << " entries left";
}

TEST(ManyFiles, HundredThousandFilesExtractOnceAndStartAgain)
{
    std::vector<entry> entries = many_files();
    std::wstring exe = packaged_launcher(scratch_directory(), framed(entries), L"app.exe",
                                         from_unix_path(ZORVEX_EXTRACT_ONCE_LAUNCHER_EXE));
    std::wstring temp = scratch_directory(L"temp");
    run_result first = run(exe, {.arguments = {L"--exit", L"5"}, .temp = temp, .timeout_ms = long_run_ms});
    ASSERT_EQ(first.exit_code, 5u) << first.out << first.err;
    std::wstring folder = temp + L"\\once\\ZorvexOnce\\1.0.0-1.0.0.0_build";
    size_t folders = file_count / files_per_folder;
    EXPECT_EQ(list_tree(folder).size(), entries.size() + folders + 1);  // and the manifest
    for (size_t i : {size_t{1}, file_count / 2, file_count})
        EXPECT_TRUE(read_file(folder + L"\\" + entries[i].name) == entries[i].content) << narrow(entries[i].name);
    // A later start checks every file against the manifest and runs at once.
    run_result later = run(exe, {.arguments = {L"--exit", L"6"}, .temp = temp, .timeout_ms = long_run_ms});
    EXPECT_EQ(later.exit_code, 6u) << later.out << later.err;
    EXPECT_EQ(later.err, "");
}

}  // namespace
