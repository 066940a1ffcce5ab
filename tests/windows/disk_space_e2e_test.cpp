// Starts on a small disk: TEMP on a 20 MB tmpfs that small_disk_test.sh
// mounts and names in ZORVEX_TEST_SMALL_DISK (as a Windows path); without it
// these tests are skipped.
#include "harness.h"
#include "unpacked_payload.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

std::optional<std::wstring> small_disk()
{
    return environment_variable(L"ZORVEX_TEST_SMALL_DISK");
}

// A fresh TEMP on the small disk, emptied of what earlier tests left.
std::wstring small_temp(const std::wstring& disk)
{
    static int count = 0;
    std::wstring temp = disk + L"\\temp" + std::to_wstring(++count);
    CreateDirectoryW(temp.c_str(), nullptr);
    return temp;
}

bytes package_of(size_t content_bytes)
{
    return package({{L"app.dll", program_library()},
                    {L"a.txt", text_bytes("alpha")},
                    {L"big", payload_test::random_bytes(content_bytes)}});
}

// As zorvex-pack writes it: frames after an entry table, which gives the sizes.
bytes framed_package_of(size_t content_bytes)
{
    bytes stream = entry_stream({{L"app.dll", program_library()},
                                 {L"a.txt", text_bytes("alpha")},
                                 {L"big", payload_test::random_bytes(content_bytes)}});
    return attached_data(compress(stream, {.level = 1, .frame_starts = {stream.size() / 2}, .entry_table = true}));
}

uint64_t free_bytes(const std::wstring& folder)
{
    ULARGE_INTEGER free = {};
    GetDiskFreeSpaceExW((folder + L"\\").c_str(), &free, nullptr, nullptr);
    return free.QuadPart;
}

struct space_case {
    const char* name;
    bool extract_once;
    std::wstring folder;  // named by the message, below TEMP
    friend void PrintTo(const space_case& c, std::ostream* out) { *out << c.name; }
};

class DiskSpace : public testing::TestWithParam<space_case> {};

// 30 MB on 20 MB: one line naming the folder, the bytes needed and the bytes
// free; status 2; and nothing written, not even the folder.
TEST_P(DiskSpace, TooLittleIsReportedBeforeAnythingIsWritten)
{
    std::optional<std::wstring> disk = small_disk();
    if (!disk)
        GTEST_SKIP() << "runs in launcher_small_disk, with TEMP on a 20 MB tmpfs";
    std::wstring launcher = from_unix_path(GetParam().extract_once ? ZORVEX_EXTRACT_ONCE_LAUNCHER_EXE
                                                                   : ZORVEX_LAUNCHER_EXE);
    std::wstring exe = packaged_launcher(scratch_directory(), framed_package_of(30 << 20), L"app.exe", launcher);
    std::wstring temp = small_temp(*disk);
    uint64_t free = free_bytes(temp);
    run_result result = run(exe, {.arguments = {L"--exit", L"3"}, .temp = temp});

    EXPECT_EQ(result.exit_code, 2u) << result.out;
    std::string line = "Error, not enough disk space to unpack into '" + narrow(temp + L"\\" + GetParam().folder);
    EXPECT_TRUE(result.err.starts_with(line)) << result.err;
    std::optional<std::string> folder_rest = after(result.err, line);
    ASSERT_TRUE(folder_rest);
    std::string numbers = folder_rest->substr(folder_rest->find("': ") + 3);
    unsigned long long needed = 0, reported_free = 0;
    char rest[64] = "";
    ASSERT_EQ(sscanf(numbers.c_str(), "%llu bytes needed, %llu bytes free%63s", &needed, &reported_free, rest), 3)
        << numbers;
    EXPECT_EQ(std::string(rest), ".");
    EXPECT_GE(needed, 30ull << 20);
    EXPECT_LT(needed, (30ull << 20) + (2ull << 20)) << "more than a small margin";
    EXPECT_NEAR(static_cast<double>(reported_free), static_cast<double>(free), 1 << 20);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.left_behind.empty()) << narrow(result.left_behind.front());
}

INSTANTIATE_TEST_SUITE_P(
    SmallDisk, DiskSpace,
    testing::Values(space_case{"fresh_folder", false, L"onefile_"},
                    space_case{"extract_once_first_start", true, L"once\\ZorvexOnce\\1.0.0-1.0.0.0_build"}),
    [](const auto& info) { return std::string(info.param.name); });

// What fits is unpacked: the margin is small. Data without an entry table is
// not checked (its sizes are known only as it is decoded), and fits too.
TEST(DiskSpaceFits, APackageThatFitsRuns)
{
    std::optional<std::wstring> disk = small_disk();
    if (!disk)
        GTEST_SKIP() << "runs in launcher_small_disk, with TEMP on a 20 MB tmpfs";
    for (const bytes& data : {framed_package_of(16 << 20), package_of(16 << 20)}) {
        std::wstring exe = packaged_launcher(scratch_directory(), data);
        std::wstring temp = small_temp(*disk);
        run_result result = run(exe, {.arguments = {L"--exit", L"4"}, .temp = temp});
        EXPECT_EQ(result.exit_code, 4u) << result.out << result.err;
        EXPECT_TRUE(result.left_behind.empty());
    }
}

// A repair writes, and needs, only what is missing: with the build's 12 MB
// in place there is no room for it twice, but the missing file fits.
TEST(DiskSpaceFits, ARepairNeedsOnlyTheMissingBytes)
{
    std::optional<std::wstring> disk = small_disk();
    if (!disk)
        GTEST_SKIP() << "runs in launcher_small_disk, with TEMP on a 20 MB tmpfs";
    std::wstring exe = packaged_launcher(scratch_directory(), framed_package_of(12 << 20), L"app.exe",
                                         from_unix_path(ZORVEX_EXTRACT_ONCE_LAUNCHER_EXE));
    std::wstring temp = small_temp(*disk);
    ASSERT_EQ(run(exe, {.temp = temp}).exit_code, 0u);
    std::wstring folder = temp + L"\\once\\ZorvexOnce\\1.0.0-1.0.0.0_build";
    ASSERT_TRUE(DeleteFileW((folder + L"\\a.txt").c_str()));
    ASSERT_LT(free_bytes(temp), 12u << 20);

    run_result repaired = run(exe, {.arguments = {L"--exit", L"5"}, .temp = temp});
    EXPECT_EQ(repaired.exit_code, 5u) << repaired.err;
    EXPECT_EQ(read_file(folder + L"\\a.txt"), text_bytes("alpha"));
}

}  // namespace
