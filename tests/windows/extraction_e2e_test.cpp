// File extraction end to end: directories, file contents, failures to open,
// name limits and names that would leave the target directory.
#include "harness.h"
#include "unpacked_payload.h"

#include <gtest/gtest.h>


using namespace harness;
using payload_test::expect_unpacked;
using payload_test::random_bytes;
using payload_test::unpack;

namespace {

// msvcrt's streams are in text mode: a line feed arrives as CR LF.
const std::string decode_message = "Error, couldn't decode attached data.\r\n";

std::string open_message(const std::wstring& path)
{
    return "Error, failed to open '" + narrow(path) + "' for writing.\r\n";
}

entry library()
{
    return {L"app.dll", program_library()};
}

// left_behind of a run whose target directory holds only the program library.
std::vector<std::wstring> only_library_left_in(const run_result& result)
{
    std::wstring target = target_directory_in(result.temp);
    std::wstring name = target.substr(target.rfind(L'\\') + 1);
    return {name + L"\\", name + L"\\app.dll"};
}

// ---- Directories ----

TEST(Extraction, FirstEntryTwoLevelsDeep)
{
    std::vector<entry> entries = {{L"lib\\bin\\app.dll", program_library()},
                                  {L"lib\\data.txt", text_bytes("beside bin")},
                                  {L"top.txt", text_bytes("top level")}};
    expect_unpacked(unpack(packaged_launcher(scratch_directory(), package(entries))), entries);
}

TEST(Extraction, DirectoryThatExistsUnderAnotherSpellingIsUsed)
{
    // "DATA" is not the cached "data", so the launcher asks the system, which
    // answers that the directory exists already.
    bytes one = text_bytes("one"), two = text_bytes("two");
    auto unpacked = unpack(packaged_launcher(
        scratch_directory(), package({library(), {L"data\\one.txt", one}, {L"DATA\\two.txt", two}})));
    EXPECT_EQ(unpacked.result.exit_code, 0u) << unpacked.result.out << unpacked.result.err;
    EXPECT_EQ(unpacked.tree, (std::vector<std::wstring>{L"app.dll", L"data\\", L"data\\one.txt", L"data\\two.txt"}));
    EXPECT_EQ(unpacked.files[L"data\\two.txt"], two);
}

TEST(Extraction, MissingLevelsAboveTheTargetDirectoryAreCreated)
{
    std::wstring temp = scratch_directory(L"temp") + L"\\missing\\deeper";
    std::vector<entry> entries = {library(), {L"a\\b\\c.txt", text_bytes("three levels below a new TEMP")}};
    auto unpacked = unpack(packaged_launcher(scratch_directory(), package(entries)), {.temp = temp});
    expect_unpacked(unpacked, entries);
    EXPECT_NE(GetFileAttributesW(temp.c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---- Contents ----

TEST(Extraction, ContentOfEverySizeAroundTheChunkIsExact)
{
    std::vector<entry> entries = {library()};
    for (size_t size : {0, 1, 32767, 32768, 32769, 65536, 65537})
        entries.push_back({L"sizes\\" + std::to_wstring(size) + L".bin", random_bytes(size, size)});
    expect_unpacked(unpack(packaged_launcher(scratch_directory(), package(entries))), entries);
}

TEST(Extraction, LaterEntryOfTheSameNameReplacesTheFile)
{
    // The shorter second content shows that the file is truncated, not overwritten in place.
    std::vector<entry> entries = {library(), {L"data\\x.bin", random_bytes(50000, 1)},
                                  {L"other.txt", text_bytes("between")},
                                  {L"data\\x.bin", text_bytes("second")}};
    auto unpacked = unpack(packaged_launcher(scratch_directory(), package(entries)));
    expect_unpacked(unpacked, entries);
    EXPECT_EQ(unpacked.files[L"data\\x.bin"], text_bytes("second"));
}

// ---- Files that cannot be opened ----

TEST(Extraction, NameEndingInBackslashMakesItsDirectoryThenFailsToOpen)
{
    run_result result = run(packaged_launcher(scratch_directory(), package({library(), {L"sub\\", {}}})));
    std::wstring target = target_directory_in(result.temp);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.err, open_message(target + L"\\sub\\"));
    std::vector<std::wstring> expected = only_library_left_in(result);
    expected.push_back(expected.front() + L"sub\\");
    EXPECT_EQ(result.left_behind, expected);
}

// The message carries the whole path in UTF-8, whatever its script; a lone
// surrogate, which no encoding carries, shows as U+FFFD.
struct named_path {
    const char* label;
    const wchar_t* name;
    friend void PrintTo(const named_path& p, std::ostream* out) { *out << p.label; }
};

class OpenMessage : public testing::TestWithParam<named_path> {};

TEST_P(OpenMessage, CarriesTheWholePath)
{
    std::wstring name = GetParam().name;
    run_result result = run(packaged_launcher(scratch_directory(), package({library(), {name, {}}})));
    std::wstring target = target_directory_in(result.temp);
    ASSERT_FALSE(target.empty());
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.err, open_message(target + L"\\" + name));
    if (name.find(L'\xD800') != std::wstring::npos)
        EXPECT_NE(result.err.find("\\a\\\xEF\xBF\xBD.txt\\'"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, OpenMessage,
    testing::Values(named_path{"greek_first", L"\u03A9mega\\"},
                    named_path{"latin_cjk_and_pair", L"caf\u00E9\\\u4E2D\U0001F600\\"},
                    named_path{"unpaired_surrogate", L"a\\\xD800.txt\\"}),
    [](const auto& info) { return std::string(info.param.label); });

// A name that an earlier entry made a directory: the open fails, also for a
// caller for whom read-only files and file permissions are no obstacle.
TEST(Extraction, EntryNamedLikeAnEarlierDirectoryFailsToOpen)
{
    run_result result = run(packaged_launcher(
        scratch_directory(), package({library(), {L"d\\a.txt", text_bytes("a")}, {L"d", text_bytes("b")}})));
    std::wstring target = target_directory_in(result.temp);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.err, open_message(target + L"\\d"));
    std::vector<std::wstring> expected = only_library_left_in(result);
    expected.push_back(expected.front() + L"d\\");
    expected.push_back(expected.front() + L"d\\a.txt");
    EXPECT_EQ(result.left_behind, expected);
}

// ---- An entry stream without entries ----

TEST(Extraction, EndMarkerAloneCreatesNothingAndStartsNoSecondChild)
{
    // The parent unpacks nothing and starts its child; the child, finding no
    // program library, must fail instead of starting a child of its own.
    run_result result = run(packaged_launcher(scratch_directory(), package({})), {.timeout_ms = 60000});
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty());
}

// ---- Name limits ----

// Four components of 255 units (the most a Linux file name holds under Wine)
// and three separators: 1023 units.
std::wstring longest_name()
{
    return std::wstring(255, L'a') + L"\\" + std::wstring(255, L'b') + L"\\" + std::wstring(255, L'c') + L"\\"
           + std::wstring(255, L'd');
}

// Runs with long paths are stopped by a later entry that cannot be opened, so
// that no clean-up runs: Wine's (8.0) shell delete builds paths in MAX_PATH
// buffers, and a longer one comes out empty, which makes it delete the
// contents of the current directory instead.
TEST(Extraction, NameOf1023UnitsIsAccepted)
{
    bytes content = text_bytes("at the end of a long name");
    std::wstring name = longest_name();
    ASSERT_EQ(name.size(), 1023u);
    run_result result = run(packaged_launcher(scratch_directory(),
                                              package({library(), {name, content}, {L"stop\\", {}}})));
    std::wstring target = target_directory_in(result.temp);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.err, open_message(target + L"\\stop\\"));
    EXPECT_EQ(read_file(L"\\\\?\\" + target + L"\\" + name), content);
}

TEST(Extraction, NameOf1024UnitsEndsWithDecodeMessage)
{
    // Should the name be taken, the entry after it still keeps the clean-up from running.
    run_result result = run(packaged_launcher(
        scratch_directory(), package({library(), {longest_name() + L"e", text_bytes("never")}, {L"stop\\", {}}})));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
    EXPECT_EQ(result.left_behind, only_library_left_in(result));
}

// ---- Names that would leave the target directory ----

class EscapingName : public testing::TestWithParam<const wchar_t*> {};

// Only names that lead into this run's own TEMP are tried here, so that a
// launcher that follows them cannot write anywhere outside the test's scratch.
TEST_P(EscapingName, IsRefusedAndNothingIsWrittenOutside)
{
    run_result result = run(packaged_launcher(scratch_directory(),
                                              package({library(), {GetParam(), text_bytes("escaped")}})));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
    EXPECT_EQ(result.left_behind, only_library_left_in(result));
}

INSTANTIATE_TEST_SUITE_P(Extraction, EscapingName,
                         testing::Values(L"..\\escaped.txt", L"sub/../../escaped.txt", L"sub\\..\\..\\escaped.txt"));

}  // namespace
