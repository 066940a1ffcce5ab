// A whole run under long paths: TEMP and entry names that put the unpacked
// files beyond MAX_PATH, unpacked, used and deleted again.
#include "harness.h"
#include "unpacked_payload.h"

#include <gtest/gtest.h>

using namespace harness;
using payload_test::expect_unpacked;
using payload_test::unpack;

namespace {

// `directory` with levels of at most 255 units (what a Linux file name holds
// under Wine) added until it is `length` units long.
std::wstring lengthened(std::wstring directory, size_t length)
{
    while (directory.size() + 1 < length) {
        size_t level = std::min<size_t>(255, length - directory.size() - 1);
        directory += L"\\" + std::wstring(level, L't');
    }
    return directory;
}

struct long_case {
    const char* name;
    size_t temp_length;
    std::wstring entry_name;
    size_t at_least;  // units of the longest unpacked path
    friend void PrintTo(const long_case& c, std::ostream* out) { *out << c.name; }
};

class LongPaths : public testing::TestWithParam<long_case> {};

// GetTempPathW gives TEMP only up to MAX_PATH units (Wine 8.0 then falls back
// to the root, as Windows documents the limit too), and an entry name takes
// at most 1023: about 1320 units in all is the longest path a package makes.
TEST_P(LongPaths, WholeCycle)
{
    std::wstring temp = lengthened(scratch_directory(L"temp"), GetParam().temp_length);
    std::vector<entry> entries = {{L"app.dll", program_library()},
                                  {GetParam().entry_name, text_bytes("at the end of a long path")}};
    auto unpacked = unpack(packaged_launcher(scratch_directory(), package(entries)), {.temp = temp});
    expect_unpacked(unpacked, entries);
    ASSERT_TRUE(unpacked.result.temp == temp);
    std::wstring longest = temp + L"\\onefile_1_133000000000000000\\" + GetParam().entry_name;
    EXPECT_GE(longest.size(), GetParam().at_least);
}

std::wstring name_of_1023_units()
{
    return std::wstring(255, L'a') + L"\\" + std::wstring(255, L'b') + L"\\" + std::wstring(255, L'c') + L"\\"
           + std::wstring(255, L'd');
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongPaths,
    testing::Values(long_case{"over_max_path", 200, L"sub\\" + std::wstring(90, L'n') + L".txt", 300},
                    long_case{"longest", 250, name_of_1023_units(), 1300}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
