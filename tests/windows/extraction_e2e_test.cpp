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

// The target directory a failed run named in its message: the run itself
// deleted it before it ended.
std::wstring target_named_in(const run_result& result)
{
    std::string start = narrow(result.temp) + "\\onefile_";
    size_t at = result.err.find(start);
    if (at == std::string::npos)
        return L"";
    size_t end = result.err.find('\\', at + start.size());
    std::string name = result.err.substr(at + start.size(), end - at - start.size());
    return result.temp + L"\\onefile_" + std::wstring(name.begin(), name.end());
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

// The message carries the whole path in UTF-8, whatever its script; a lone
// surrogate, which no encoding carries, shows as U+FFFD.
struct named_path {
    const char* label;
    const wchar_t* name;
    friend void PrintTo(const named_path& p, std::ostream* out) { *out << p.label; }
};

class OpenMessage : public testing::TestWithParam<named_path> {};

// The name lies in a folder "f" that an earlier entry made a file, so that
// it cannot be opened; a failed run deletes what it made.
TEST_P(OpenMessage, CarriesTheWholePath)
{
    std::wstring name = L"f\\" + std::wstring(GetParam().name);
    run_result result = run(packaged_launcher(scratch_directory(),
                                              package({library(), {L"f", {}}, {name, {}}})));
    std::wstring target = target_named_in(result);
    ASSERT_FALSE(target.empty()) << result.err;
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.err, open_message(target + L"\\" + name));
    EXPECT_TRUE(result.left_behind.empty());
    if (name.find(L'\xD800') != std::wstring::npos)
        EXPECT_NE(result.err.find("\\a\\\xEF\xBF\xBD.txt'"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, OpenMessage,
    testing::Values(named_path{"greek_first", L"\u03A9mega"},
                    named_path{"latin_cjk_and_pair", L"caf\u00E9\\\u4E2D\U0001F600"},
                    named_path{"unpaired_surrogate", L"a\\\xD800.txt"}),
    [](const auto& info) { return std::string(info.param.label); });

// A name that an earlier entry made a directory: the open fails, also for a
// caller for whom read-only files and file permissions are no obstacle.
TEST(Extraction, EntryNamedLikeAnEarlierDirectoryFailsToOpen)
{
    run_result result = run(packaged_launcher(
        scratch_directory(), package({library(), {L"d\\a.txt", text_bytes("a")}, {L"d", text_bytes("b")}})));
    std::wstring target = target_named_in(result);
    ASSERT_FALSE(target.empty()) << result.err;
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.err, open_message(target + L"\\d"));
    EXPECT_TRUE(result.left_behind.empty());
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

// Read while run_code waits, through a "\\?\\" path: the whole path is
// longer than MAX_PATH. The clean-up deletes it whole afterwards.
TEST(Extraction, NameOf1023UnitsIsAccepted)
{
    bytes content = text_bytes("at the end of a long name");
    std::wstring name = longest_name();
    ASSERT_EQ(name.size(), 1023u);
    std::wstring flags = scratch_directory(L"flags");
    started_run started = start(packaged_launcher(scratch_directory(), package({library(), {name, content}})),
                                {.arguments = {L"--touch", flags + L"\\ready", L"--wait-for", flags + L"\\go"}});
    for (int i = 0; i < 12000 && GetFileAttributesW((flags + L"\\ready").c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);  // two minutes at most, a safety net
    std::wstring target = target_directory_in(started.temp);
    bytes unpacked = read_file(L"\\\\?\\" + target + L"\\" + name);
    write_file(flags + L"\\go", {});
    run_result result = finish(started);
    EXPECT_EQ(unpacked, content);
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_TRUE(result.left_behind.empty());
}

TEST(Extraction, NameOf1024UnitsEndsWithDecodeMessage)
{
    run_result result = run(packaged_launcher(
        scratch_directory(), package({library(), {longest_name() + L"e", text_bytes("never")}, {L"stop\\", {}}})));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, decode_message);
    EXPECT_TRUE(result.left_behind.empty());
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
    EXPECT_TRUE(result.left_behind.empty());
}

INSTANTIATE_TEST_SUITE_P(Extraction, EscapingName,
                         testing::Values(L"..\\escaped.txt", L"sub/../../escaped.txt", L"sub\\..\\..\\escaped.txt"));

// ---- Names the packer never writes ----

struct refused_name {
    const char* label;
    const wchar_t* name;
    friend void PrintTo(const refused_name& r, std::ostream* out) { *out << r.label; }
};

class PackerRefusedName : public testing::TestWithParam<std::tuple<refused_name, bool>> {};

// Hand-made or damaged data may name what the packer refuses: a component
// ending in a dot or a space (which Windows strips: made as it stands through
// a "\\?\" path, "dir." is a folder that neither the clean-up nor the sweep
// can remove), and every other name its rules refuse. That is damaged data,
// found as the stream is read or, in data that opens with an entry table,
// before anything is made: the decode message, status 2, nothing left.
TEST_P(PackerRefusedName, IsDamagedDataAndLeavesNothing)
{
    const auto& [refused, entry_table] = GetParam();
    bytes stream = entry_stream({library(), {L"fine\\first.txt", text_bytes("first")},
                                 {refused.name, text_bytes("refused")}});
    run_result result = run(packaged_launcher(scratch_directory(),
                                              attached_data(compress(stream, {.entry_table = entry_table}))));
    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, decode_message);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.left_behind.empty()) << narrow(result.left_behind.front());
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, PackerRefusedName,
    testing::Combine(testing::Values(refused_name{"trailing_dot_folder", L"dir.\\x.txt"},
                                     refused_name{"trailing_space_folder", L"dir \\x.txt"},
                                     refused_name{"trailing_dot", L"x.txt."},
                                     refused_name{"trailing_space", L"sub\\x.txt "},
                                     refused_name{"ending_in_backslash", L"sub\\"},
                                     refused_name{"empty_component", L"a\\\\b.txt"},
                                     refused_name{"forward_slash", L"a/b.txt"},
                                     refused_name{"control_character", L"a\tb.txt"},
                                     refused_name{"pipe", L"a|b.txt"},
                                     refused_name{"question_mark", L"why?.txt"},
                                     refused_name{"asterisk", L"a*.txt"},
                                     refused_name{"quote", L"\"q\".txt"},
                                     refused_name{"angle_brackets", L"<b>.txt"}),
                     testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + (std::get<1>(info.param) ? "_table" : "_stream");
    });

}  // namespace
