// Inputs the launcher would trip over: the packer must stop before writing,
// exit with status 1 and name the offending file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "pe_builder.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

// Runs the packer on inputs that start out good and are then spoiled in one way per case. The test
// writes a valid library and a one-file folder, lets the case's arrange function change them
// through the paths held here, and runs the packer as a separate process. It then checks the exit
// status, looks for each message part in the error output, and makes sure the output folder is
// still empty. Because the starting point is valid, a refusal can be put down to what the case
// changed.
struct Input {
    fs::path root;
    fs::path library;
    fs::path folder;
};

struct RefusalCase {
    std::string label;
    // Returns nothing, so a case may use an ASSERT macro in it; a failed one leaves only this
    // function, and the test body goes on.
    std::function<void(Input&)> arrange;
    // Looked for one by one, because the scratch folder's path, which differs between runs, can
    // stand between them. Bytes the packer escapes are given as they are printed: the file name
    // byte 0xFF is expected as the four characters \xff.
    std::vector<std::string> message_parts;
    bool needs_permission_checks = false;  // root bypasses file modes
};

void PrintTo(const RefusalCase& test, std::ostream* out) { *out << test.label; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, StopsBeforeWritingAndNamesTheFile) {
    const RefusalCase& test = GetParam();
    ScratchFolder scratch;
    Input input{scratch.path(), scratch / "app.dll", scratch / "in"};
    write_file(input.library, valid_library());
    write_file(input.folder / "fine.txt", "fine");
    // Comes after the valid input is written, so that a case can overwrite, delete or add to it.
    test.arrange(input);

    // Root ignores file modes unless it gives up the capabilities that allow it.
    const bool root = geteuid() == 0;
    // Taking the two capabilities out of the bounding set keeps root from regaining them when
    // setpriv starts the packer, which then meets "Permission denied" like an ordinary user. Other
    // cases, and runs by another user, need no wrapper.
    const std::string wrapper =
        test.needs_permission_checks && root ? "setpriv --bounding-set=-dac_override,-dac_read_search" : "";
    const fs::path output = scratch / "out" / "app.bin";
    // Made beforehand so that the packer has somewhere to write, and the emptiness check at the
    // end has a folder to look at.
    fs::create_directories(output.parent_path());
    const RunResult result = run_packer({"data", input.library, input.folder, "-o", output}, wrapper);

    EXPECT_EQ(result.exit_status, 1) << result.err;
    // A missing part does not stop the loop, so one run reports each of them together with the
    // full error text.
    for (const std::string& part : test.message_parts) {
        EXPECT_NE(result.err.find(part), std::string::npos) << "missing '" << part << "' in: " << result.err;
    }
    EXPECT_TRUE(fs::is_empty(output.parent_path())) << "left output or temporary files behind";
}

// The content hardly matters, as most cases are about names. A relative path may include folders,
// such as "sub/a:b.txt".
void add(const Input& input, const fs::path& relative, std::string_view content = "x") {
    write_file(input.folder / relative, content);
}

// 250 characters stay below the 255-byte limit that common Linux file systems set on a single
// name, so an overlong path has to be made of several.
std::string long_component(char letter) { return std::string(250, letter); }

// Labels become part of the test names, where GoogleTest allows only letters, digits and
// underscores. A new case should spoil one thing only, or it no longer shows which check refused
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"LibraryNotDll", [](Input& in) { write_file(in.library, build_pe({.dll = false})); },
                    {"app.dll", "not a DLL"}},
        RefusalCase{"Library32Bit",
                    [](Input& in) { write_file(in.library, build_pe({.machine = 0x14C, .pe32_plus = false})); },
                    {"program library '", "app.dll' is built for machine 0x14c (32-bit x86); the launcher runs "
                     "64-bit x86 programs only: build the DLL for x86-64"}},
        RefusalCase{"LibraryWithoutRunCode", [](Input& in) { write_file(in.library, build_pe({.exports = {"main"}})); },
                    {"app.dll", "does not export run_code"}},
        RefusalCase{"LibraryMissing", [](Input& in) { fs::remove(in.library); }, {"app.dll", "does not exist"}},
        RefusalCase{"FolderIsAFile", [](Input& in) { fs::remove_all(in.folder); write_file(in.folder, "x"); },
                    {"in'", "not a folder"}},
        RefusalCase{"InvalidUtf8", [](Input& in) { add(in, "bad\xff.txt"); }, {"bad\\xff.txt", "not valid UTF-8"}},
        RefusalCase{"Colon", [](Input& in) { add(in, "sub/a:b.txt"); }, {"a:b.txt", "character ':'"}},
        RefusalCase{"Backslash", [](Input& in) { add(in, "a\\b"); }, {"a\\b", "character '\\'"}},
        RefusalCase{"ControlCharacter", [](Input& in) { add(in, "x\x01y"); }, {"x\\x01y", "control character 0x01"}},
        RefusalCase{"ReservedDevice", [](Input& in) { add(in, "sub/NUL.txt"); }, {"NUL.txt", "reserved"}},
        RefusalCase{"TrailingDot", [](Input& in) { add(in, "notes."); }, {"notes.'", "dot or space"}},
        RefusalCase{"FolderTrailingSpace", [](Input& in) { add(in, "dir /x"); }, {"dir '", "dot or space"}},
        RefusalCase{"NameTooLong",
                    [](Input& in) {
                        // Five components of 250 characters, five separators and "tail.txt" make
                        // 1250 + 5 + 8 = 1263, over the limit of 1023. Four components would come
                        // to 1012 and still fit.
                        add(in, fs::path(long_component('a')) / long_component('b') / long_component('c') /
                                    long_component('d') / long_component('e') / "tail.txt");
                    },
                    {"tail.txt", "at most 1023"}},
        RefusalCase{"CaseDuplicates", [](Input& in) { add(in, "Readme.txt"); add(in, "README.TXT"); },
                    {"Readme.txt", "README.TXT", "differ only in letter case"}},
        RefusalCase{"CaseDuplicatesBeyondAscii",
                    [](Input& in) { add(in, "caf\xc3\xa9.txt"); add(in, "CAF\xc3\x89.txt"); },
                    {"caf\xc3\xa9.txt", "differ only in letter case"}},
        RefusalCase{"FileAndFolderCase", [](Input& in) { add(in, "Data"); add(in, "data/x.bin"); },
                    {"in/Data' and the folder 'data' of", "data/x.bin'", "differ only in letter case"}},
        RefusalCase{"LibraryNameTaken", [](Input& in) { add(in, "APP.DLL", "another file"); },
                    {"APP.DLL", "same name as the program library"}},
        RefusalCase{"DanglingLink",
                    [](Input& in) { fs::create_symlink("missing.txt", in.folder / "ghost"); },
                    {"ghost", "dangling symbolic link", "missing.txt"}},
        RefusalCase{"LinkLoop",
                    [](Input& in) {
                        // A link may be created before its target exists, so the first of the pair
                        // can already point to the second.
                        fs::create_symlink("b", in.folder / "a");
                        fs::create_symlink("a", in.folder / "b");
                    },
                    {"in/a'", "symbolic link loop"}},
        RefusalCase{"FolderLinkLoop",
                    [](Input& in) {
                        fs::create_directories(in.folder / "sub");
                        // The target is relative to the link's own folder, so "up" leads back to
                        // the input folder, and following it would give sub/up/sub/up without end.
                        fs::create_directory_symlink("..", in.folder / "sub" / "up");
                    },
                    {"sub/up", "symbolic link loop"}},
        RefusalCase{"Fifo", [](Input& in) { ASSERT_EQ(mkfifo((in.folder / "pipe").c_str(), 0600), 0); },
                    {"pipe", "named pipe"}},
        RefusalCase{"UnreadableFile",
                    [](Input& in) {
                        add(in, "secret.txt");
                        // The mode is taken away only after the file is written; the other way
                        // round, a user other than root could not write the content.
                        fs::permissions(in.folder / "secret.txt", fs::perms::none);
                    },
                    {"secret.txt", "cannot open", "Permission denied"}, true},
        RefusalCase{"UnreadableFolder",
                    [](Input& in) {
                        add(in, "locked/inner.txt");
                        // Here the folder itself loses its mode, so listing it fails before the
                        // file inside is reached.
                        fs::permissions(in.folder / "locked", fs::perms::none);
                    },
                    {"locked", "cannot list folder"}, true}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace zorvex::testing
