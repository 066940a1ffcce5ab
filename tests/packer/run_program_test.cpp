// `zorvex-pack exe --run PROGRAM FOLDER`: the checks of the named program
// before any work, and the names it accepts, which the fake kit's images
// make into a package.
#include <gtest/gtest.h>

#include <functional>

#include "fake_kit.h"
#include "pe_builder.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

// Drives the exe form with --run from a table of cases. A fresh scratch folder gets an
// application, a program outside it and a fake kit; this struct carries the folder's path and the
// command line, and the case's arrange function may alter the files, the arguments or both before
// the packer runs. The test then compares the exit status, the messages and the files left in the
// output and temporary folders. Two further tests stand apart from the table: one reads the help
// text, the other packs a program with fixed arguments and reads them back with inspect.
struct RunSetup {
    fs::path root;
    std::vector<std::string> arguments;

    fs::path folder() const { return root / "app"; }
    // Index 2 is the value after --run in the command line the test sets up, so this must be
    // called before a case inserts or erases arguments in front of it.
    void run(const std::string& program) { arguments.at(2) = program; }
};

struct RunCase {
    std::string label;
    std::function<void(RunSetup&)> arrange;
    // In the cases below, 0 is a package written, 1 a refused input, 2 a mistake in the command
    // line and 5 an incomplete kit.
    int status;
    std::vector<std::string> message_parts;  // "{root}" stands for the scratch folder
};

void PrintTo(const RunCase& test, std::ostream* out) { *out << test.label; }

class PackageRun : public ::testing::TestWithParam<RunCase> {};

// The default shape is a DLL exporting run_code, so both are switched off; the defaults for
// machine (x86-64) and subsystem (2, a window program) are kept.
std::string window_program() { return build_pe({.dll = false, .exports = {}}); }

// The setup alone would be accepted, as the case with an empty arrange function shows, so what a
// case changes is what decides its outcome.
TEST_P(PackageRun, ChecksTheProgramBeforeAnyWork) {
    const RunCase& test = GetParam();
    ScratchFolder scratch;
    write_file(scratch / "app" / "bin" / "app.exe", window_program());
    write_file(scratch / "app" / "bin" / "helper.dll", valid_library());
    write_file(scratch / "app" / "readme.txt", "read me");
    // A valid program just outside the application folder: a case naming it can be refused only
    // for where it lies.
    write_file(scratch / "other.exe", window_program());
    write_fake_kit(scratch / "kit");
    fs::create_directories(scratch / "out");
    fs::create_directories(scratch / "tmp");
    // Cases edit this list by position: 0 is the command, 1 and 2 are --run and its value, 3 is
    // the folder. Moving one of these means adapting the cases that insert or erase.
    RunSetup setup{scratch.path(),
                   {"exe", "--run", "bin/app.exe", scratch / "app", "-o", scratch / "out" / "app.exe", "--product",
                    "Run Test", "--kit", scratch / "kit", "--level", "1"}};
    // Runs once the files and the kit are in place, so a case can replace the program or remove a
    // kit file.
    test.arrange(setup);

    // Points temporary files at a folder of this test's own, so that a work directory left behind
    // can be noticed.
    const RunResult result = run_packer(setup.arguments, "env TMPDIR=" + (scratch / "tmp").string());
    EXPECT_EQ(result.exit_status, test.status) << result.err;
    // Taken by value because the placeholder is replaced in the copy; the case itself is const.
    for (std::string part : test.message_parts) {
        // Replaces the first placeholder only, so a message part can hold one at most. 6 is the
        // length of "{root}".
        if (const auto at = part.find("{root}"); at != std::string::npos) part.replace(at, 6, scratch.path().string());
        EXPECT_NE(result.err.find(part), std::string::npos) << "missing '" << part << "' in: " << result.err;
    }
    const std::vector<std::string> written = {scratch / "out" / "app.exe"};
    // On success the output folder must hold the package and nothing else; on any other status it
    // must be empty.
    EXPECT_EQ(files_under(scratch / "out"), test.status == 0 ? written : std::vector<std::string>{})
        << "a refused input's output, or a temporary file, left behind";
    // Checked after success as well as after refusal, since both must clean up.
    EXPECT_EQ(files_under(scratch / "tmp"), std::vector<std::string>{}) << "work directory left behind";
}

// Expected by the cases with status 0. The placeholder is needed because the table is built before
// the scratch folder exists.
const std::string accepted = "wrote '{root}/out/app.exe'";

// The cases go from names that do not lead to a file in the folder, through unsuitable programs
// and clashing entries, to command line mistakes and accepted input. A name is judged by the way
// it takes, not just by where it ends: "bin/../../app/bin/app.exe" leads to the right file but
// leaves the folder on the way, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageRun,
    ::testing::Values(
        RunCase{"outside_the_folder", [](RunSetup& s) { s.run("../other.exe"); }, 1,
                {"--run '../other.exe': not inside the folder '{root}/app'", "relative to it"}},
        RunCase{"back_out_and_in_again", [](RunSetup& s) { s.run("bin/../../app/bin/app.exe"); }, 1,
                {"not inside the folder"}},
        RunCase{"absolute_outside", [](RunSetup& s) { s.run((s.root / "other.exe").string()); }, 1,
                {"not inside the folder '{root}/app'"}},
        RunCase{"windows_drive", [](RunSetup& s) { s.run("C:\\app\\bin\\app.exe"); }, 1, {"not inside the folder"}},
        RunCase{"the_folder_itself", [](RunSetup& s) { s.run("./"); }, 1, {"names the folder itself"}},
        RunCase{"no_such_file", [](RunSetup& s) { s.run("bin/gone.exe"); }, 1,
                {"--run 'bin/gone.exe': no such file inside the folder '{root}/app'"}},
        RunCase{"not_an_executable", [](RunSetup& s) { s.run("readme.txt"); }, 1,
                {"{root}/app/readme.txt", "not a Windows PE image"}},
        RunCase{"a_dll", [](RunSetup& s) { s.run("bin/helper.dll"); }, 1,
                {"{root}/app/bin/helper.dll", "is a DLL, not a program"}},
        // Only 64-bit x86 programs: the machines one meets, and a 64-bit
        // machine in the 32-bit image form.
        RunCase{"arm64_program",
                [](RunSetup& s) { write_file(s.folder() / "bin" / "app.exe", build_pe({.machine = 0xAA64, .dll = false})); },
                1, {"--run 'bin/app.exe': '{root}/app/bin/app.exe' is built for machine 0xaa64 (ARM64)",
                    "runs 64-bit x86 programs only"}},
        RunCase{"program_32_bit",
                [](RunSetup& s) {
                    // Both the machine and the image form are 32-bit here, and the message
                    // expected is the one about the machine.
                    write_file(s.folder() / "bin" / "app.exe", build_pe({.machine = 0x14C, .pe32_plus = false, .dll = false}));
                },
                1, {"'{root}/app/bin/app.exe' is built for machine 0x14c (32-bit x86); the launcher runs 64-bit x86 "
                    "programs only: build the program for x86-64 (machine 0x8664)"}},
        RunCase{"program_32_bit_arm",
                [](RunSetup& s) {
                    write_file(s.folder() / "bin" / "app.exe", build_pe({.machine = 0x1C4, .pe32_plus = false, .dll = false}));
                },
                1, {"'{root}/app/bin/app.exe' is built for machine 0x1c4 (32-bit ARM)", "64-bit x86 programs only"}},
        RunCase{"program_pe32_form_for_x86_64",
                [](RunSetup& s) {
                    // The machine stays at its default, 0x8664, so the machine check has nothing
                    // to object to and the image form alone must cause the refusal.
                    write_file(s.folder() / "bin" / "app.exe", build_pe({.pe32_plus = false, .dll = false}));
                },
                1, {"'{root}/app/bin/app.exe' is a PE32 image", "64-bit x86 programs only"}},
        RunCase{"program_without_an_optional_header",
                [](RunSetup& s) {
                    std::string image = window_program();
                    // The PE signature begins at 0x40; after its 4 bytes comes the COFF header,
                    // whose size field is at offset 16: 0x40 + 4 + 16 = 0x54. The field is two
                    // bytes long, so both are cleared.
                    image[0x54] = image[0x55] = '\0';  // the COFF header's size of the optional header
                    write_file(s.folder() / "bin" / "app.exe", image);
                },
                1, {"'{root}/app/bin/app.exe': PE image without an optional header"}},
        RunCase{"console_program_in_a_window_launcher",
                [](RunSetup& s) { write_file(s.folder() / "bin" / "app.exe", build_pe({.dll = false, .subsystem = 3})); },
                1, {"{root}/app/bin/app.exe", "is a console program: package it with --console"}},
        RunCase{"native_program",
                [](RunSetup& s) { write_file(s.folder() / "bin" / "app.exe", build_pe({.dll = false, .subsystem = 1})); },
                1, {"not a window or console program (subsystem 1)"}},
        RunCase{"folder_holds_the_name_entry",
                [](RunSetup& s) { write_file(s.folder() / "Zorvex-Run.program", "x"); }, 1,
                {"{root}/app/Zorvex-Run.program", "a file named 'zorvex-run.program'"}},
        RunCase{"folder_holds_another_runner",
                [](RunSetup& s) { write_file(s.folder() / "zorvex-run.dll", valid_library()); }, 1,
                {"{root}/app/zorvex-run.dll", "same name as the program library"}},
        RunCase{"kit_without_runner", [](RunSetup& s) { fs::remove(s.root / "kit" / "zorvex-run.dll"); }, 5,
                {"the launcher kit lacks '{root}/kit/zorvex-run.dll'"}},
        RunCase{"library_given_too",
                [](RunSetup& s) { s.arguments.insert(s.arguments.begin() + 3, (s.root / "kit" / "zorvex-run.dll").string()); },
                2, {"exe --run PROGRAM needs exactly one folder"}},
        RunCase{"no_folder", [](RunSetup& s) { s.arguments.erase(s.arguments.begin() + 3); }, 2,
                {"exe --run PROGRAM needs exactly one folder"}},
        RunCase{"console_with_a_value", [](RunSetup& s) { s.arguments.push_back("--console=yes"); }, 2,
                {"option --console takes no value"}},
        RunCase{"folder_holds_the_arguments_entry",
                [](RunSetup& s) { write_file(s.folder() / "zorvex-run.ARGUMENTS", "x"); }, 1,
                {"{root}/app/zorvex-run.ARGUMENTS", "a file named 'zorvex-run.arguments'"}},
        RunCase{"arg_without_run",
                [](RunSetup& s) {
                    // Removes --run and its value, then puts a valid library in their place. The
                    // line now has the ordinary library and folder form, which leaves --arg as the
                    // only thing to complain about.
                    s.arguments.erase(s.arguments.begin() + 1, s.arguments.begin() + 3);
                    s.arguments.insert(s.arguments.begin() + 1, (s.root / "app" / "bin" / "helper.dll").string());
                    s.arguments.insert(s.arguments.end(), {"--arg", "x"});
                },
                2, {"--arg needs --run"}},
        RunCase{"arg_not_utf8", [](RunSetup& s) { s.arguments.insert(s.arguments.end(), {"--arg", "caf\xE9"}); }, 2,
                {"--arg 'caf\\xe9': not valid UTF-8"}},
        RunCase{"args_longer_than_a_command_line_leaves_room_for",
                [](RunSetup& s) {
                    // The letters come to 4095 + 4095 = 8190, and the 8192 in the message is one
                    // more for each argument. That is a single character over the limit of 8191,
                    // so the case sits right at the edge.
                    s.arguments.insert(s.arguments.end(), {"--arg", std::string(4095, 'a'), "--arg", std::string(4095, 'b')});
                },
                2, {"the fixed arguments take 8192 characters; at most 8191"}},
        // Accepted: these are packaged.
        RunCase{"window_program", [](RunSetup&) {}, 0, {accepted}},
        RunCase{"name_with_dots_and_backslashes", [](RunSetup& s) { s.run("./bin//sub/..\\app.exe"); }, 0, {accepted}},
        RunCase{"name_in_other_letter_case", [](RunSetup& s) { s.run("BIN/App.EXE"); }, 0, {accepted}},
        RunCase{"absolute_inside", [](RunSetup& s) { s.run((s.folder() / "bin" / "app.exe").string()); }, 0,
                {accepted}},
        RunCase{"console_program_in_a_console_launcher",
                [](RunSetup& s) {
                    write_file(s.folder() / "bin" / "app.exe", build_pe({.dll = false, .subsystem = 3}));
                    // The same kind of image is refused without this option in
                    // console_program_in_a_window_launcher.
                    s.arguments.push_back("--console");
                },
                0, {accepted}},
        RunCase{"deep_program_is_warned_of",
                [](RunSetup& s) {
                    // "bin/" has 4 characters, the folder name 139 and "/app.exe" 8, together 151,
                    // the number the warning must give. It is a warning only: the package is still
                    // written.
                    const std::string deep = "bin/" + std::string(139, 'd') + "/app.exe";  // 151 characters
                    write_file(s.folder() / deep, window_program());
                    s.run(deep);
                },
                0, {"its name in the folder is 151 characters long", accepted}},
        RunCase{"window_program_in_a_console_launcher_is_warned_of",
                [](RunSetup& s) { s.arguments.push_back("--console"); }, 0,
                {"warning: '{root}/app/bin/app.exe' is a window program in a console launcher", accepted}}),
    [](const auto& info) { return info.param.label; });

TEST(PackageRunHelp, NamesTheFormAndItsOptionsOnce) {
    const RunResult help = run_packer({"exe", "--help"});
    // The leading line break and two spaces tie an option to the start of its own line in the
    // help, so a mention of it inside other text does not count as a second description.
    for (const char* part : {"zorvex-pack exe --run PROGRAM.exe FOLDER -o OUT.exe --product NAME", "\n  --console ",
                             "\n  --arg TEXT ", "\"{APP_DIR}\"", "\n  --allow-missing-dll NAME"}) {
        const std::size_t first = help.out.find(part);
        EXPECT_NE(first, std::string::npos) << part;
        // Searches again from one past the first hit. If there was none, npos + 1 wraps to 0 and
        // the whole text is searched once more, again without a hit, so only the expectation above
        // fails.
        EXPECT_EQ(help.out.find(part, first + 1), std::string::npos) << part << " described twice";
    }
}

// The fixed arguments travel beside the program's name, in order, empty ones
// and the unpacked folder's placeholder kept, and inspect shows both.
TEST(PackageRunArguments, StoredBesideTheProgramsNameAndShownByInspect) {
    ScratchFolder scratch;
    write_file(scratch / "app" / "bin" / "app.exe", window_program());
    write_fake_kit(scratch / "kit");
    // Covers both spellings, --arg with a separate value and --arg=value, and in the middle an
    // empty value, which must not be dropped or swallow the option after it.
    const RunResult packed = run_packer({"exe", "--run", "bin/app.exe", scratch / "app", "-o", scratch / "app.exe",
                                         "--product", "Args", "--kit", scratch / "kit", "--arg", "{APP_DIR}\\main.lua",
                                         "--arg", "", "--arg=two words", "-q"});
    // Without a package there is nothing to inspect, so the test ends here on failure.
    ASSERT_EQ(packed.exit_status, 0) << packed.err;
    const RunResult shown = run_packer({"inspect", scratch / "app.exe"});
    EXPECT_EQ(shown.exit_status, 0) << shown.out;
    // The closing line breaks matter: they show that nothing follows the third argument. The
    // quotes make the empty argument visible and keep the one with a space in one piece. The
    // program was given as "bin/app.exe" and is shown with a backslash.
    for (const std::string part : {"\t'zorvex-run.arguments'\n", "runs: 'bin\\app.exe'\n",
                                   "fixed arguments: '{APP_DIR}\\main.lua' '' 'two words'\n"}) {
        EXPECT_NE(shown.out.find(part), std::string::npos) << part << " missing in:\n" << shown.out;
    }

    // The counterpart: the same program packed without --arg, to show that the entry is left out
    // altogether and not stored empty.
    const RunResult plain = run_packer({"exe", "--run", "bin/app.exe", scratch / "app", "-o", scratch / "plain.exe",
                                        "--product", "Args", "--kit", scratch / "kit", "-q"});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    const std::string listed = run_packer({"inspect", scratch / "plain.exe"}).out;
    // A search that finds nothing also passes on empty output, so this check relies on inspect
    // having listed the package.
    EXPECT_EQ(listed.find("zorvex-run.arguments"), std::string::npos) << "a package without them has no such entry";
    EXPECT_EQ(listed.find("fixed arguments"), std::string::npos) << listed;
}

}  // namespace
}  // namespace zorvex::testing
