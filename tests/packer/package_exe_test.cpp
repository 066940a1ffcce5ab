// `zorvex-pack exe` refusals (names, icons, libraries, the kit and its
// images, signing): status, message, and neither OUT nor work files left;
// and a package written with no tool on PATH.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <tuple>

#include "fake_kit.h"
#include "pe_builder.h"
#include "png_fixture.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

struct ExeSetup {
    fs::path root;
    std::vector<std::string> arguments;
    std::string wrapper;

    fs::path kit() const { return root / "kit"; }
    // Replaces the value after `option`, or appends option and value.
    void set(const std::string& option, const std::string& value) {
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments[i] == option) {
                arguments[i + 1] = value;
                return;
            }
        }
        arguments.insert(arguments.end(), {option, value});
    }
    void drop(const std::string& option) {
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments[i] == option) arguments.erase(arguments.begin() + i, arguments.begin() + i + 2);
        }
    }
};

// A kit image whose build-constants section holds `block`.
std::string image_with_constants(const std::string& block) {
    return build_pe({.dll = false, .exports = {}, .extra_section = {{".zorvex", block}}});
}

struct ExeRefusal {
    std::string label;
    std::function<void(ExeSetup&)> arrange;
    int status;
    std::vector<std::string> message_parts;  // "{root}" stands for the scratch folder
};

void PrintTo(const ExeRefusal& test, std::ostream* out) { *out << test.label; }

class PackageExe : public ::testing::TestWithParam<ExeRefusal> {};

TEST_P(PackageExe, RefusesWithStatusAndMessageAndLeavesNothing) {
    const ExeRefusal& test = GetParam();
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "data.txt", "data");
    write_file(scratch / "icon.png", png_bytes({}, [](auto x, auto y) { return Rgba{0, 0, 0, std::uint8_t(x == y ? 255 : 0)}; }));
    write_fake_kit(scratch / "kit");
    fs::create_directories(scratch / "out");
    fs::create_directories(scratch / "tmp");

    ExeSetup setup{scratch.path(),
                   {"exe", scratch / "app.dll", scratch / "in", "-o", scratch / "out" / "app.exe", "--product",
                    "Test App", "--icon", scratch / "icon.png", "--kit", scratch / "kit", "--level", "1"},
                   "env TMPDIR=" + (scratch / "tmp").string()};
    test.arrange(setup);

    const RunResult result = run_packer(setup.arguments, setup.wrapper);
    EXPECT_EQ(result.exit_status, test.status) << result.err;
    for (std::string part : test.message_parts) {
        for (std::size_t at; (at = part.find("{root}")) != std::string::npos;) part.replace(at, 6, scratch.path().string());
        EXPECT_NE(result.err.find(part), std::string::npos) << "missing '" << part << "' in: " << result.err;
    }
    EXPECT_EQ(files_under(scratch / "out"), std::vector<std::string>{}) << "output or temporary file left behind";
    EXPECT_EQ(files_under(scratch / "tmp"), std::vector<std::string>{}) << "work directory left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageExe,
    ::testing::Values(
        ExeRefusal{"icon_png_not_square",
                   [](ExeSetup& s) {
                       write_file(s.root / "wide.png", png_bytes({.width = 300, .height = 200},
                                                                 [](auto, auto) { return Rgba{9, 9, 9, 255}; }));
                       s.set("--icon", s.root / "wide.png");
                   },
                   1, {"{root}/wide.png", "300 × 200 pixels; an icon must be square: crop or pad it"}},
        ExeRefusal{"icon_ico_without_256",
                   [](ExeSetup& s) {
                       std::string ico(270398, '\0');
                       ico.replace(0, 22, std::string("\0\0\1\0\1\0\x30\x30\0\0\1\0\x20\0\x28\x20\4\0\x16\0\0\0", 22));
                       write_file(s.root / "small.ico", ico);
                       s.set("--icon", s.root / "small.ico");
                   },
                   1, {"{root}/small.ico", "no 256 × 256 image, only 48 × 48; give a square PNG"}},
        ExeRefusal{"icon_text_named_png",
                   [](ExeSetup& s) {
                       write_file(s.root / "notes.png", "not a picture\n");
                       s.set("--icon", s.root / "notes.png");
                   },
                   1, {"{root}/notes.png", "neither a PNG image nor a Windows icon"}},
        ExeRefusal{"icon_missing", [](ExeSetup& s) { s.set("--icon", s.root / "gone.png"); }, 1,
                   {"{root}/gone.png", "cannot open"}},
        ExeRefusal{"library_without_run_code",
                   [](ExeSetup& s) { write_file(s.root / "app.dll", build_pe({.exports = {"other"}})); }, 1,
                   {"{root}/app.dll", "does not export run_code"}},
        ExeRefusal{"product_empty", [](ExeSetup& s) { s.set("--product", ""); }, 2,
                   {"the product name is empty", "--help"}},
        ExeRefusal{"product_with_quote", [](ExeSetup& s) { s.set("--product", "Say \"Hi\""); }, 2,
                   {"may not hold '\"'"}},
        ExeRefusal{"product_missing", [](ExeSetup& s) { s.drop("--product"); }, 2, {"--product NAME"}},
        ExeRefusal{"product_with_control", [](ExeSetup& s) { s.set("--product", "Caf\xc3\xa9\tManager"); }, 2,
                   {"--product 'Caf\xc3\xa9\\x09Manager'", "control characters, such as U+0009"}},
        ExeRefusal{"version_five_numbers", [](ExeSetup& s) { s.set("--app-version", "1.2.3.4.5"); }, 2,
                   {"--app-version: '1.2.3.4.5' has more than 4 numbers", "--help"}},
        ExeRefusal{"version_above_65535", [](ExeSetup& s) { s.set("--app-version", "70000"); }, 2,
                   {"--app-version: '70000' holds 70000, above 65535"}},
        ExeRefusal{"version_empty_number", [](ExeSetup& s) { s.set("--app-version", "1..2"); }, 2,
                   {"--app-version: '1..2' has an empty number"}},
        ExeRefusal{"version_empty", [](ExeSetup& s) { s.set("--app-version", ""); }, 2,
                   {"--app-version: the version is empty"}},
        ExeRefusal{"version_without_value", [](ExeSetup& s) { s.arguments.push_back("--app-version"); }, 2,
                   {"option --app-version needs a value"}},
        ExeRefusal{"description_empty", [](ExeSetup& s) { s.set("--description", ""); }, 2,
                   {"--description '': the description is empty"}},
        ExeRefusal{"description_too_long", [](ExeSetup& s) { s.set("--description", std::string(1025, 'd')); }, 2,
                   {"the description has 1025 characters; at most 1024 are allowed"}},
        ExeRefusal{"company_empty", [](ExeSetup& s) { s.set("--company", ""); }, 2,
                   {"--company '': the company name is empty"}},
        ExeRefusal{"company_too_long", [](ExeSetup& s) { s.set("--company", std::string(2000, 'c')); }, 2,
                   {"the company name has 2000 characters; at most 1024 are allowed"}},
        ExeRefusal{"copyright_two_lines", [](ExeSetup& s) { s.set("--copyright", "(c) 2026\nAll rights"); }, 2,
                   {"the copyright may not hold control characters, such as U+000A"}},
        ExeRefusal{"console_with_value", [](ExeSetup& s) { s.arguments.push_back("--console=yes"); }, 2,
                   {"option --console takes no value"}},
        ExeRefusal{"assembly_invalid", [](ExeSetup& s) { s.set("--assembly", "My Assembly"); }, 2,
                   {"--assembly 'My Assembly'", "letters, digits"}},
        ExeRefusal{"source_date_epoch_malformed", [](ExeSetup& s) { s.wrapper += " SOURCE_DATE_EPOCH=yesterday"; }, 2,
                   {"SOURCE_DATE_EPOCH='yesterday': not a whole number of seconds"}},
        ExeRefusal{"source_date_epoch_too_late", [](ExeSetup& s) { s.wrapper += " SOURCE_DATE_EPOCH=4294967296"; },
                   2, {"SOURCE_DATE_EPOCH='4294967296'"}},
        ExeRefusal{"sign_cert_without_key", [](ExeSetup& s) { s.set("--sign-cert", s.root / "app.dll"); }, 2,
                   {"--sign-cert and --sign-key go together"}},
        ExeRefusal{"sign_pkcs12_with_key",
                   [](ExeSetup& s) {
                       s.set("--sign-pkcs12", s.root / "app.dll");
                       s.set("--sign-key", s.root / "app.dll");
                   },
                   2, {"--sign-pkcs12 holds the certificate and the key"}},
        ExeRefusal{"sign_password_twice",
                   [](ExeSetup& s) {
                       s.set("--sign-pkcs12", s.root / "app.dll");
                       s.set("--sign-password-file", s.root / "app.dll");
                       s.set("--sign-password-env", "HOME");
                   },
                   2, {"give the key's password once"}},
        ExeRefusal{"sign_timestamp_without_signing", [](ExeSetup& s) { s.set("--sign-timestamp", "http://tsa"); }, 2,
                   {"need --sign-cert and --sign-key, or --sign-pkcs12"}},
        ExeRefusal{"sign_contents_without_signing", [](ExeSetup& s) { s.arguments.push_back("--sign-contents"); }, 2,
                   {"--sign-contents signs with the package's certificate: give --sign-cert and --sign-key, or "
                    "--sign-pkcs12"}},
        ExeRefusal{"sign_contents_with_another_value",
                   [](ExeSetup& s) {
                       s.set("--sign-pkcs12", s.root / "app.dll");
                       s.arguments.push_back("--sign-contents=all");
                   },
                   2, {"--sign-contents takes no value but '=replace', not 'all'"}},
        ExeRefusal{"sign_password_on_the_command_line",
                   [](ExeSetup& s) {
                       s.set("--sign-pkcs12", s.root / "app.dll");
                       s.set("--sign-password", "secret");
                   },
                   2, {"never taken on the command line: use --sign-password-file FILE or --sign-password-env"}},
        ExeRefusal{"sign_password_variable_unset",
                   [](ExeSetup& s) {
                       s.set("--sign-pkcs12", s.root / "app.dll");
                       s.set("--sign-password-env", "ZORVEX_TEST_NO_SUCH_VARIABLE");
                   },
                   2, {"--sign-password-env ZORVEX_TEST_NO_SUCH_VARIABLE: that variable is not set"}},
        ExeRefusal{"sign_key_missing",
                   [](ExeSetup& s) {
                       s.set("--sign-cert", s.root / "app.dll");
                       s.set("--sign-key", s.root / "no-key.pem");
                   },
                   1, {"{root}/no-key.pem"}},
        ExeRefusal{"sign_output_is_the_key",
                   [](ExeSetup& s) {
                       write_file(s.root / "key.pem", "key");
                       s.set("--sign-cert", s.root / "app.dll");
                       s.set("--sign-key", s.root / "key.pem");
                       s.set("-o", s.root / "key.pem");
                   },
                   2, {"is the signing key"}},
        ExeRefusal{"signing_tool_missing",
                   [](ExeSetup& s) {
                       s.set("--sign-pkcs12", s.root / "app.dll");
                       s.wrapper += " PATH=/nonexistent";
                   },
                   5, {"osslsigncode not found on PATH", "Debian package osslsigncode"}},
        ExeRefusal{"extract_once_entry_takes_the_manifests_name",
                   [](ExeSetup& s) {
                       write_file(s.root / "in" / "sub" / ".zorvex-manifest", "a file of the application");
                       write_file(s.root / "in" / ".Zorvex-Manifest", "a file of the application");
                       s.arguments.push_back("--extract-once");
                   },
                   1, {"{root}/in/.Zorvex-Manifest", "kept for the list of unpacked files"}},
        ExeRefusal{"extract_once_product_ending_in_a_dot",
                   [](ExeSetup& s) {
                       s.set("--product", "Test App.");
                       s.arguments.push_back("--extract-once");
                   },
                   2, {"--product 'Test App.'", "may not end in '.'"}},
        ExeRefusal{"extract_once_with_a_value", [](ExeSetup& s) { s.arguments.push_back("--extract-once=yes"); }, 2,
                   {"--extract-once takes no value"}},
        ExeRefusal{"progress_with_console",
                   [](ExeSetup& s) {
                       s.arguments.push_back("--progress");
                       s.arguments.push_back("--console");
                   },
                   2, {"--progress and --console exclude each other"}},
        ExeRefusal{"progress_with_a_value", [](ExeSetup& s) { s.arguments.push_back("--progress=yes"); }, 2,
                   {"option --progress takes no value"}},
        ExeRefusal{"kit_missing", [](ExeSetup& s) { s.set("--kit", s.root / "no-kit"); }, 5,
                   {"launcher kit '{root}/no-kit' not found"}},
        ExeRefusal{"kit_from_environment",
                   [](ExeSetup& s) {
                       s.drop("--kit");
                       s.wrapper += " ZORVEX_KIT=" + (s.root / "env-kit").string();
                   },
                   5, {"launcher kit '{root}/env-kit' not found"}},
        ExeRefusal{"kit_incomplete", [](ExeSetup& s) { fs::remove(s.kit() / "launcher-console.exe"); }, 5,
                   {"'{root}/kit' is incomplete: it lacks 'launcher-console.exe'"}},
        // The kit's images: each damage is named, with the image.
        ExeRefusal{"kit_image_not_an_image", [](ExeSetup& s) { write_file(s.kit() / "launcher-window.exe", "MZ, no\n"); },
                   5, {"launcher kit image '{root}/kit/launcher-window.exe' cannot be used: not a Windows PE image"}},
        ExeRefusal{"kit_image_cut_short",
                   [](ExeSetup& s) {
                       const std::string image = launcher_image();
                       write_file(s.kit() / "launcher-window.exe", image.substr(0, image.size() - 512));
                   },
                   5, {"'{root}/kit/launcher-window.exe' cannot be used: a section's data lies outside the file"}},
        ExeRefusal{"kit_image_a_dll", [](ExeSetup& s) { write_file(s.kit() / "launcher-window.exe", valid_library()); },
                   5, {"'{root}/kit/launcher-window.exe' cannot be used: not an executable program"}},
        ExeRefusal{"kit_image_with_resources",
                   [](ExeSetup& s) {
                       write_file(s.kit() / "launcher-window.exe",
                                  build_pe({.dll = false, .exports = {}, .resource_27 = "data"}));
                   },
                   5, {"'{root}/kit/launcher-window.exe' cannot be used: it has resources already"}},
        ExeRefusal{"kit_image_with_appended_data",
                   [](ExeSetup& s) { write_file(s.kit() / "launcher-window.exe", launcher_image() + "appended"); }, 5,
                   {"'{root}/kit/launcher-window.exe' cannot be used: data follows its sections"}},
        ExeRefusal{"kit_image_without_constants",
                   [](ExeSetup& s) {
                       write_file(s.kit() / "launcher-window.exe", build_pe({.dll = false, .exports = {"main"}}));
                   },
                   5, {"'{root}/kit/launcher-window.exe' cannot be used: it has no section .zorvex"}},
        ExeRefusal{"kit_image_with_another_marker",
                   [](ExeSetup& s) {
                       write_file(s.kit() / "launcher-window.exe",
                                  image_with_constants(constants_block("Other build constants", 1)));
                   },
                   5, {"'{root}/kit/launcher-window.exe' cannot be used: its build-constants section does not begin"}},
        ExeRefusal{"kit_image_from_another_version",
                   [](ExeSetup& s) {
                       write_file(s.kit() / "launcher-console.exe",
                                  image_with_constants(constants_block("Zorvex build constants", 99)));
                       s.arguments.push_back("--console");
                   },
                   5, {"'{root}/kit/launcher-console.exe' cannot be used: its build constants have layout 99",
                       "this zorvex-pack writes layout 2",
                       "take bin and lib from the same unzipped (or installed) zorvex-pack, or name the kit"}},
        // An image whose sections end near the 4 GiB a PE image can address
        // leaves room for less than this incompressible MiB.
        ExeRefusal{"application_too_large_for_one_image",
                   [](ExeSetup& s) {
                       write_file(s.kit() / "launcher-window.exe", launcher_image(2, 0xFFF00000));
                       std::string noise(1 << 20, '\0');
                       std::uint64_t state = 0x9E3779B97F4A7C15;
                       for (char& c : noise) {
                           state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                           c = static_cast<char>(state);
                       }
                       write_file(s.root / "in" / "noise.bin", noise);
                   },
                   1, {"the application is too large for one Windows image: its 1049604 bytes of files",
                       "bytes of attached data that fit in the launcher"}},
        ExeRefusal{"output_folder_missing", [](ExeSetup& s) { s.set("-o", s.root / "out" / "no" / "app.exe"); }, 3,
                   {"error: '{root}/out/no/app.exe': its folder '{root}/out/no' does not exist\n"}},
        ExeRefusal{"output_folder_a_file", [](ExeSetup& s) { s.set("-o", s.root / "app.dll" / "app.exe"); }, 3,
                   {"/app.dll/app.exe': '{root}/app.dll' is not a folder\n"}},
        ExeRefusal{"output_is_a_folder",
                   [](ExeSetup& s) {
                       fs::create_directories(s.root / "App.exe");
                       s.set("-o", s.root / "App.exe");
                   },
                   3, {"-o '{root}/App.exe' is a folder: name the file to write, such as '", "/App.exe/App.exe'"}},
        ExeRefusal{"output_folder_unwritable",
                   [](ExeSetup& s) {
                       fs::permissions(s.root / "out", fs::perms::owner_read | fs::perms::owner_exec);
                       if (geteuid() == 0) s.wrapper = "setpriv --bounding-set=-dac_override,-dac_read_search " + s.wrapper;
                   },
                   3, {"{root}/out/app.exe", "cannot create temporary file", "Permission denied"}}),
    [](const auto& info) { return info.param.label; });

TEST(PackageExeOutput, AnExistingOutputSurvivesAFailedPackaging) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_fake_kit(scratch / "kit");
    write_file(scratch / "kit" / "launcher-window.exe", "damaged");
    write_file(scratch / "app.exe", "previous");
    const RunResult result = run_packer({"exe", scratch / "app.dll", "-o", scratch / "app.exe", "--product", "X",
                                         "--kit", scratch / "kit", "-q"});
    EXPECT_EQ(result.exit_status, 5) << result.err;
    EXPECT_EQ(read_file(scratch / "app.exe"), "previous");
    EXPECT_EQ(files_under(scratch.path()).size(), files_under(scratch / "kit").size() + 3) << "temporary file left";
}

// An unzipped or installed zorvex-pack whose bin folder was moved away from
// lib: the message says where the kit was looked for and what to keep together.
TEST(PackageExeKit, MissingBesideThePackerSaysToKeepBinAndLibTogether) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    fs::create_directories(scratch / "moved" / "bin");
    fs::copy_file(ZORVEX_PACK_PATH, scratch / "moved" / "bin" / "zorvex-pack");
    const RunResult result = run_program({scratch / "moved" / "bin" / "zorvex-pack", "exe", scratch / "app.dll", "-o",
                                          scratch / "app.exe", "--product", "X"},
                                         "env -u ZORVEX_KIT");
    EXPECT_EQ(result.exit_status, 5) << result.err;
    const std::string moved = (scratch / "moved").string();
    EXPECT_NE(result.err.find("error: launcher kit '" + moved + "/lib/zorvex' not found: zorvex-pack looks for it in "
                              "'../lib/zorvex' from its own folder '" + moved + "/bin': keep the folders bin and lib of "
                              "the unzipped (or installed) zorvex-pack together, or name the kit with --kit DIR or "
                              "ZORVEX_KIT\n"),
              std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(scratch / "app.exe"));
}

// A read-only output is refused before any work (even before the kit is
// looked for) and stays as it was; as cp(1) does, the superuser replaces it.
TEST(PackageExeOutput, ReadOnlyOutputIsRefused) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_fake_kit(scratch / "kit");
    write_file(scratch / "app.exe", "previous");
    fs::permissions(scratch / "app.exe", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<std::string> arguments = {"exe", scratch / "app.dll", "-o", scratch / "app.exe", "--product", "X",
                                                "--kit", scratch / "no-kit", "-q"};
    const std::string user = geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search" : "";
    const RunResult refused = run_packer(arguments, user);
    EXPECT_EQ(refused.exit_status, 3) << refused.err;
    EXPECT_NE(refused.err.find("error: '" + (scratch / "app.exe").string() + "' is read-only, so it is not replaced"),
              std::string::npos) << refused.err;
    EXPECT_EQ(read_file(scratch / "app.exe"), "previous");
    EXPECT_EQ(files_under(scratch.path()).size(), files_under(scratch / "kit").size() + 3) << "temporary file left";
    if (geteuid() == 0) {
        std::vector<std::string> with_kit = arguments;
        with_kit[7] = scratch / "kit";
        const RunResult replaced = run_packer(with_kit);
        EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
        EXPECT_NE(read_file(scratch / "app.exe"), "previous");
    }
}

// Packaging runs no tool at all: with nothing on PATH, the package carries
// what `data` writes as its resource 27, and `inspect` reads it there.
TEST(PackageExeOutput, NeedsNoToolOnPath) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_file(scratch / "in" / "data.txt", "data");
    write_fake_kit(scratch / "kit");
    const RunResult packed = run_packer({"exe", scratch / "app.dll", scratch / "in", "-o", scratch / "app.exe",
                                         "--product", "No Tools", "--kit", scratch / "kit", "--level", "1", "-q"},
                                        "env PATH=/nonexistent");
    ASSERT_EQ(packed.exit_status, 0) << packed.err;
    const RunResult data = run_packer({"data", scratch / "app.dll", scratch / "in", "-o", scratch / "app.wqj", "--level",
                                       "1", "-q"});
    ASSERT_EQ(data.exit_status, 0) << data.err;
    const RunResult inspect = run_packer({"inspect", scratch / "app.exe"});
    EXPECT_EQ(inspect.exit_status, 0) << inspect.out;
    EXPECT_NE(inspect.out.find("'data.txt'"), std::string::npos) << inspect.out;
    const std::string package = read_file(scratch / "app.exe"), attached = read_file(scratch / "app.wqj");
    EXPECT_NE(package.find(attached), std::string::npos) << "resource 27 differs from what `data` writes";
}

TEST(PackageExeOutput, UsageNamesEveryOption) {
    const RunResult help = run_packer({"--help"});
    for (const char* part : {"zorvex-pack exe LIBRARY [FOLDER] -o OUT.exe --product NAME", "--assembly NAME",
                             "--app-version V", "--description TEXT", "--company TEXT", "--copyright TEXT", "--console",
                             "--icon FILE", "--kit DIR", "zorvex-pack icon IMAGE.png|IMAGE.ico -o OUT.ico",
                             "5  exe, launcher: the launcher kit is missing, damaged or from another", "--sign-cert FILE --sign-key FILE",
                             "--sign-pkcs12 FILE", "--sign-password-env VARIABLE", "--sign-timestamp URL",
                             "With SOURCE_DATE_EPOCH set", "128+N  interrupted by signal N",
                             "--extract-once", "--progress"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    // Each option of a subcommand is described once (exe's --console was twice).
    std::istringstream lines(help.out);
    std::set<std::string> described;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  ")) described.clear();  // a subcommand's paragraph starts
        if (!line.starts_with("  -")) continue;
        const std::string option = line.substr(2, line.find_first_of(" ,", 2) - 2);
        EXPECT_TRUE(described.insert(option).second) << option << " is described twice";
    }
}

// A package is a program: written as a compiler writes one, executable by
// whom the umask lets read it; attached data is a plain file.
TEST(PackageExeOutput, ModeOfAProgramAndOfData) {
    ScratchFolder scratch;
    write_file(scratch / "app.dll", valid_library());
    write_fake_kit(scratch / "kit");
    for (const auto& [umask, program, data] : {std::tuple{"022", fs::perms(0755), fs::perms(0644)},
                                               std::tuple{"077", fs::perms(0700), fs::perms(0600)}}) {
        const std::string wrapper = std::string("umask ") + umask + ";";
        const RunResult exe = run_packer({"exe", scratch / "app.dll", "-o", scratch / "app.exe", "--product", "X",
                                          "--kit", scratch / "kit", "--level", "1", "-q"}, wrapper);
        ASSERT_EQ(exe.exit_status, 0) << exe.err;
        const RunResult attached = run_packer({"data", scratch / "app.dll", "-o", scratch / "app.wqj", "-q"}, wrapper);
        ASSERT_EQ(attached.exit_status, 0) << attached.err;
        EXPECT_EQ(fs::status(scratch / "app.exe").permissions(), program) << "umask " << umask;
        EXPECT_EQ(fs::status(scratch / "app.wqj").permissions(), data) << "umask " << umask;
        fs::remove(scratch / "app.exe");
        fs::remove(scratch / "app.wqj");
    }
}

}  // namespace
}  // namespace zorvex::testing
