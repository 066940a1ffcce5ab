// Packing then decoding with the reference zstd command gives back the
// library and the folder's files, in a fixed order, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "pe_builder.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

// Packs folders with the real command, decodes the result with unpack_attached and compares names,
// contents and order with what went in. The generator here supplies repeatable binary content: the
// same size and seed give the same bytes, so an expected value can be made afresh instead of kept.
// The later tests narrow the view to a library without a folder, a library that also lies inside
// the folder, and output that must stay identical between runs.
std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined.
        seed = seed * 1103515245 + 12345;
        // Takes bits 16 to 23, because the low bits of such a generator repeat quickly: the lowest
        // one simply alternates.
        byte = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// A folder with nesting, empty files, non-ASCII names, binary content, an
// empty folder and symbolic links to a file and to a folder.
void make_application_folder(const fs::path& folder) {
    write_file(folder / "readme.txt", "read me\n");
    write_file(folder / "empty.txt", "");
    write_file(folder / "lib" / "python3.dll", pseudo_random_bytes(300000, 1));
    write_file(folder / "lib" / "site" / "deep" / "deeper" / "init.py", "print('hi')\n");
    write_file(folder / "lib" / "site" / "deep" / "blank", "");
    // UTF-8 bytes are spelled out so that the name does not depend on the source file's encoding:
    // C3 A9 is U+00E9 and E2 82 AC is U+20AC.
    write_file(folder / "data" / "caf\xc3\xa9 \xe2\x82\xac.json", "{}");
    write_file(folder / "data" / "\xef\xbd\x9e.txt", "fullwidth tilde");  // U+FF5E
    write_file(folder / "data" / "\xf0\x9f\x98\x80.txt", "emoji");         // U+1F600
    // Holds no file, so it yields no entry in the package, only a message.
    fs::create_directories(folder / "cache" / "empty");
    // Link targets are relative to the folder holding the link, so the tree works wherever the
    // scratch folder is.
    fs::create_symlink("readme.txt", folder / "readme-link.txt");
    fs::create_directory_symlink("lib/site", folder / "site-link");
}

// Keeps the package's order and any duplicates, which the callers check.
std::vector<std::string> names_of(const std::vector<UnpackedEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
}

TEST(RoundTrip, FolderComesBackThroughZstd) {
    ScratchFolder scratch;
    write_file(scratch / "zz_app.dll", valid_library());
    make_application_folder(scratch / "app");

    const RunResult result = run_packer({"data", scratch / "zz_app.dll", scratch / "app", "-o", scratch / "out.bin"});
    // Stops here on failure, as there would be no output worth decoding.
    ASSERT_EQ(result.exit_status, 0) << result.err;

    // The program library first whatever its name, then every file with links
    // followed, by UTF-16 code units: U+1F600 (D83D DE00) before U+FF5E, "-" before ".".
    const std::vector<UnpackedEntry> expected = {
        {"zz_app.dll", valid_library()},
        {"data\\caf\xc3\xa9 \xe2\x82\xac.json", "{}"},
        {"data\\\xf0\x9f\x98\x80.txt", "emoji"},
        {"data\\\xef\xbd\x9e.txt", "fullwidth tilde"},
        {"empty.txt", ""},
        {"lib\\python3.dll", pseudo_random_bytes(300000, 1)},
        {"lib\\site\\deep\\blank", ""},
        {"lib\\site\\deep\\deeper\\init.py", "print('hi')\n"},
        {"readme-link.txt", "read me\n"},
        {"readme.txt", "read me\n"},
        {"site-link\\deep\\blank", ""},
        {"site-link\\deep\\deeper\\init.py", "print('hi')\n"},
    };
    // Compares count, order, names and contents at once. Sorting by UTF-8 bytes would fail here:
    // U+FF5E starts with EF and U+1F600 with F0, which puts them the other way round.
    EXPECT_EQ(unpack_attached(read_file(scratch / "out.bin"), false), expected);
    // The empty folder is reported although packing succeeded with status 0.
    EXPECT_NE(result.err.find("empty folder"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("cache/empty"), std::string::npos) << result.err;
}

TEST(RoundTrip, LibraryAloneIsValid) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    const RunResult result = run_packer({"data", scratch / "app.dll", "-o", scratch / "out.bin", "--quiet"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // With --quiet a successful run must leave the error stream empty.
    EXPECT_EQ(result.err, "");

    const auto entries = unpack_attached(read_file(scratch / "out.bin"), false);
    // Guards the access to the first entry below.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (UnpackedEntry{"app.dll", valid_library()}));
}

// The library is named on the command line and also met while the folder is walked. The count
// catches a second copy; the front check shows that it was moved, since "main.dll" would otherwise
// sort after "data", "empty.txt" and "lib".
TEST(RoundTrip, LibraryInsideTheFolderIsPackedOnceAndFirst) {
    ScratchFolder scratch;
    make_application_folder(scratch / "app");
    write_file(scratch / "app" / "main.dll", valid_library());

    const RunResult result = run_packer({"data", scratch / "app" / "main.dll", scratch / "app", "-o", scratch / "o"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto names = names_of(unpack_attached(read_file(scratch / "o"), false));
    EXPECT_EQ(names.front(), "main.dll");
    EXPECT_EQ(std::count(names.begin(), names.end(), "main.dll"), 1);
}

TEST(Reproducible, SameInputGivesSameBytes) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    // Same files, created in opposite orders so that directory listings differ;
    // 6 MiB at level 1 spans several of zstd's multi-threaded jobs.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"b/2.txt", "two"}, {"a.txt", "one"}, {"c/d/e.bin", pseudo_random_bytes(6 << 20, 7)}, {"B0", ""}, {"a0", "z"}};
    for (const auto& [name, content] : files) write_file(scratch / "forward" / name, content);
    // Reverse iterators give the same files in the opposite order of creation.
    for (auto it = files.rbegin(); it != files.rend(); ++it) write_file(scratch / "backward" / it->first, it->second);

    // The folder and output names vary between calls too, so neither may leave a trace in the
    // bytes.
    const auto pack = [&](const std::string& folder, const std::string& out, const std::string& threads) {
        const RunResult result = run_packer(
            {"data", scratch / "app.dll", scratch / folder, "-o", scratch / out, "--threads", threads, "--level", "1"});
        // An EXPECT rather than an ASSERT, because this lambda returns a value.
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return read_file(scratch / out);
    };
    // The baseline for the three comparisons that follow: a plain repeat, the other creation
    // order, and one thread instead of two.
    const std::string first = pack("forward", "1.bin", "2");
    EXPECT_EQ(pack("forward", "2.bin", "2"), first);
    EXPECT_EQ(pack("backward", "3.bin", "2"), first);
    EXPECT_EQ(pack("forward", "4.bin", "1"), first) << "the thread count must not change the bytes";
}

}  // namespace
}  // namespace zorvex::testing
