// The DLL check of `zorvex-pack exe`: what a folder's programs and DLLs import
// is in the package or in Windows, checked before any work, on PE images the
// test builds (an app.exe in bin/ of the folder, packaged with --run).
#include <gtest/gtest.h>

#include <functional>

#include "fake_kit.h"
#include "pe_builder.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

// Runs the packer on folders of generated PE images and judges it by its exit status, what it
// prints to stderr and the files it leaves. A table of cases shares one test body: it lays out a
// default program and command line in a Folder, lets the case's callback overwrite images or
// append options, and then starts the packer, so a case states just what differs. Small helpers
// build the images, and one of them patches a finished image to break it. A separate test packs
// with --add-found-dlls and reads the package back to see where the DLLs it added went. State
// lives in the scratch folder on disk and in the Folder's argument list, both of which must be
// complete before the run.
struct Folder {
    // The scratch folder itself. The kit, the output and the --dll-path folders lie beside app()
    // in it, so what they hold is not part of the folder being packaged.
    fs::path root;
    // The packer's command line without the program name. Cases append to it, and it is read once,
    // after the case has been arranged.
    std::vector<std::string> arguments;

    fs::path app() const { return root / "app"; }
    // The name is relative to the application's folder and uses forward slashes, while the
    // packer's entry names in the expected messages use backslashes. Writing a name again replaces
    // the image, which is how cases swap the default bin/app.exe for their own.
    void put(const std::string& name, const std::string& image) const { write_file(app() / name, image); }
    // A DLL in the folder `folder` beside the application's, searched with --dll-path.
    void put_outside(const std::string& folder, const std::string& name, const std::string& image) const {
        write_file(root / folder / name, image);
    }
    // Appends the option and its value as a pair. Calling it again adds another folder, searched
    // after the earlier ones. The folder is not created here, so a case can name one that does not
    // exist. The path becomes a std::string by the implicit conversion that std::filesystem::path
    // offers where its native strings are made of char.
    void search(const std::string& folder) { arguments.insert(arguments.end(), {"--dll-path", root / folder}); }
};

// A DLL without exports whose import descriptors all use one name table, for the cases about
// shared and overlapping tables. The values in the table's initialiser are the DLL's name, the
// number of descriptors, the number of entries and the imported name, with an optional fifth that
// makes the tables overlap.
std::string shared_name_table(SharedNameTable table) { return build_pe({.exports = {}, .shared_name_table = table}); }

// An x86-64 program without exports. An import is a DLL's name and the functions taken from it,
// where "#2" stands for ordinal 2, and a trailing true makes it delay-loaded.
std::string program(std::vector<PeImport> imports) {
    return build_pe({.dll = false, .exports = {}, .imports = std::move(imports)});
}

// An x86-64 DLL. A forwarder pairs an exported name with its target, written as the DLL without
// its extension, a dot and the function: {"there", "more.moved"} exports 'there' and sends it to
// 'moved' in more.dll. Forwarded names are exports in their own right and are not repeated in
// `exports`.
std::string dll(std::vector<std::string> exports, std::vector<PeImport> imports = {},
                std::vector<std::pair<std::string, std::string>> forwarders = {}) {
    return build_pe({.exports = std::move(exports), .forwarders = std::move(forwarders), .imports = std::move(imports)});
}

// Both settings are needed for a 32-bit x86 image: the machine number stands in the file header,
// while PE32 or PE32+ is the format of the optional header, which moves the data directories.
std::string dll_32_bit(std::vector<std::string> exports, std::vector<PeImport> imports = {}) {
    return build_pe({.machine = 0x14C, .pe32_plus = false, .exports = std::move(exports), .imports = std::move(imports)});
}

// One row of the table. The fields are filled by position, so a new field belongs at the end with
// a default value, or the existing rows would shift.
struct ClosureCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores, as GoogleTest requires.
    std::string label;
    // Called once the default program and the common arguments are in place, so it can replace the
    // one and extend the other.
    std::function<void(Folder&)> arrange;
    // The expected exit status: 0 when the package is written, perhaps with warnings, 1 when the
    // packer refuses the input, 2 when the command line itself is wrong.
    int status;
    std::vector<std::string> message_parts;  // "{app}" stands for the folder, "{root}" for the one above; each must appear on stderr
    // Left out, it makes a row fail on any warning. A row that expects one passes {} or a list of
    // its own. Such a list replaces the default, so a row that still wants no warnings has to name
    // "warning" again.
    std::vector<std::string> absent_parts = {"warning"};  // none of these may appear
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failure would show the raw bytes of the structure.
void PrintTo(const ClosureCase& test, std::ostream* out) { *out << test.label; }

class DllClosure : public ::testing::TestWithParam<ClosureCase> {};

TEST_P(DllClosure, RefusesWhatTheUsersMachineWouldLack) {
    const ClosureCase& test = GetParam();
    ScratchFolder scratch;
    write_fake_kit(scratch / "kit");
    // Created empty and used for nothing but the output, so that counting its files at the end
    // shows whether a package was written.
    fs::create_directories(scratch / "out");
    // The command that the cases share. The lowest level and a single thread keep the compression
    // cheap, since what matters here happens before it.
    Folder folder{scratch.path(),
                  {"exe", "--run", "bin/app.exe", scratch / "app", "-o", scratch / "out" / "app.exe", "--product",
                   "Closure", "--kit", scratch / "kit", "--level", "1", "--threads", "1"}};
    // A program that needs nothing but Windows. Cases that add just a plugin or an option keep it,
    // so what the packer says then comes from what they added.
    folder.put("bin/app.exe", program({{"KERNEL32.dll", {"ExitProcess"}}}));
    // Must follow the default image and the arguments above: a case's own bin/app.exe would
    // otherwise be overwritten, and its options would have nothing to extend.
    test.arrange(folder);

    // However the images' tables are laid out, the check stays within the limits.
    const RunResult result = run_packer(folder.arguments, within_limits(256));
    EXPECT_EQ(result.exit_status, test.status) << result.err;
    // Turns a placeholder into the path of this run's scratch folder, which the table cannot know.
    // It works on a copy, so the shared parameter stays unchanged. The lengths 5 and 6 are those
    // of "{app}" and "{root}". The search starts over after a replacement, which relies on the
    // path not containing a placeholder itself.
    const auto expand = [&](std::string part) {
        for (std::size_t at; (at = part.find("{app}")) != std::string::npos;) part.replace(at, 5, folder.app().string());
        for (std::size_t at; (at = part.find("{root}")) != std::string::npos;) part.replace(at, 6, folder.root.string());
        return part;
    };
    // The parts are looked for independently, so their order in stderr is not tested. Where line
    // breaks matter, the part contains them.
    for (const std::string& part : test.message_parts) {
        EXPECT_NE(result.err.find(expand(part)), std::string::npos) << "missing '" << expand(part) << "' in:\n" << result.err;
    }
    for (const std::string& part : test.absent_parts) {
        EXPECT_EQ(result.err.find(expand(part)), std::string::npos) << "unexpected '" << part << "' in:\n" << result.err;
    }
    // A refusal must leave nothing behind, not even a partial package, and a success must leave
    // exactly one file.
    EXPECT_EQ(files_under(scratch / "out").size(), test.status == 0 ? 1u : 0u);
}

// Start of the line printed to stderr once the package is written.
const std::string accepted = "wrote '";
const std::string neither = "which is neither in the package nor part of Windows";

// An image cut after `size` bytes: the section's data starts at 0x200, its
// export table (of one name) takes some 0x40 bytes and the import table follows.
std::string cut(std::string image, std::size_t size) { return image.substr(0, size); }

// An image whose first import descriptor's name table lies past the section's data.
std::string name_table_past_the_end() {
    // Starts from a valid image, so that the one field changed below is all that is wrong with it.
    std::string image = dll({"f"}, {{"kernel32.dll", {"ExitProcess"}}});
    // Reads a little-endian number from its highest byte down: 40 10 00 00 gives 0x1040. The cast
    // to unsigned char keeps a byte of 0x80 or more from being sign-extended over the others.
    const auto u32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(image[at + i]);
        return value;
    };
    // The optional header starts at 0x58, after a PE header at 0x40 with its 4-byte signature and
    // 20-byte file header. In PE32+ the data directories start 112 bytes into it and take 8 bytes
    // apiece, so the import directory's RVA is at 0xD0. A PE32 image would have it elsewhere.
    const std::uint32_t import_rva = u32(0x58 + 112 + 8);  // PE32+ data directory 1
    // From RVA to file offset: the section is mapped at 0x1000 and stored at 0x200, so RVA 0x1040
    // is found at 0x240.
    const std::size_t descriptor = import_rva - 0x1000 + 0x200;
    // The first RVA behind the section's stored data, which runs to the end of the file: an image
    // of 0x400 bytes gives 0x1000 + 0x200 = 0x1200.
    const std::uint32_t past = 0x1000 + static_cast<std::uint32_t>(image.size() - 0x200);
    // The first four bytes of an import descriptor are the RVA of its name table, written here
    // lowest byte first. The DLL's name and the other fields stay valid, so the bad RVA is the one
    // thing left to refuse.
    for (int i = 0; i < 4; ++i) image[descriptor + i] = static_cast<char>(past >> (8 * i));
    return image;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DllClosure,
    ::testing::Values(
        ClosureCase{"windows_dlls_and_api_sets",
                    [](Folder& f) {
                        // Mixed letter case, an import by ordinal and API sets must pass without a
                        // warning. The function "x" passes too: names imported from an API set are
                        // not checked.
                        f.put("bin/app.exe", program({{"KERNEL32.dll", {"ExitProcess"}},
                                                      {"user32.dll", {"#2"}},
                                                      {"api-ms-win-core-synch-l1-2-1.dll", {"Sleep"}},
                                                      {"API-MS-WIN-CRT-RUNTIME-L1-1-0.DLL", {"exit"}},
                                                      {"ext-ms-win-ntuser-window-l1-1-4.dll", {"x"}}}));
                    },
                    0, {accepted}},
        ClosureCase{"missing_dll",
                    [](Folder& f) { f.put("bin/app.exe", program({{"libfoo-2.dll", {"foo"}}})); },
                    1, {"'{app}/bin/app.exe' imports 'libfoo-2.dll', " + neither, "--allow-missing-dll libfoo-2.dll"}},
        ClosureCase{"missing_dll_allowed_in_any_case",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"libfoo-2.dll", {"foo"}}}));
                        // Written in the other letter case than the import, which still has to
                        // match. An allowed DLL is not even warned of.
                        f.arguments.insert(f.arguments.end(), {"--allow-missing-dll", "LIBFOO-2.DLL"});
                    },
                    0, {accepted}},
        ClosureCase{"visual_cpp_runtime",
                    [](Folder& f) { f.put("bin/app.exe", program({{"VCRUNTIME140.dll", {"memset"}}})); },
                    1, {"imports 'vcruntime140.dll', a DLL of the Visual C++ 2015-2022 runtime", "Redistributable",
                        "--allow-missing-dll vcruntime140.dll"}},
        ClosureCase{"visual_cpp_debug_runtime",
                    [](Folder& f) { f.put("bin/app.exe", program({{"MSVCP140D.dll", {"x"}}})); },
                    1, {"the debug build of the Visual C++ runtime", "release build"}},
        ClosureCase{"directx_runtime",
                    [](Folder& f) { f.put("bin/app.exe", program({{"d3dx9_43.dll", {"x"}}})); },
                    1, {"a DLL of the DirectX End-User Runtime"}},
        ClosureCase{"mingw_runtime_of_a_packaged_dll",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"libstdc++-6.dll", {"x"}}}));
                        // The program's own import is satisfied by this DLL, so the refusal shows
                        // that the imports of packaged DLLs are followed and reported under the
                        // DLL's name.
                        f.put("bin/libstdc++-6.dll", dll({"x"}, {{"libwinpthread-1.dll", {"pthread_create"}}}));
                    },
                    1, {"'{app}/bin/libstdc++-6.dll' imports 'libwinpthread-1.dll', a DLL of the MinGW-w64 GCC runtime",
                        "-static"}},
        ClosureCase{"unknown_api_set",
                    [](Folder& f) { f.put("bin/app.exe", program({{"api-ms-win-made-up-l1-1-0.dll", {"x"}}})); },
                    1, {"an API set that not every supported Windows provides"}},
        ClosureCase{"every_missing_dll_at_once",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"one.dll", {"x"}}, {"two.dll", {"x"}}}));
                        // Shares one.dll with app.exe. The count stays at 2 because a DLL missing
                        // for several programs is one problem that lists them together. It also
                        // shows that programs other than the one given with --run are checked.
                        f.put("bin/tool.exe", program({{"one.dll", {"x"}}}));
                    },
                    1, {"2 DLLs or functions that the package's programs import are missing",
                        "'{app}/bin/app.exe' and '{app}/bin/tool.exe' import 'one.dll'",
                        "'{app}/bin/app.exe' imports 'two.dll'"}},
        ClosureCase{"plugin_takes_the_programs_dll_by_name",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"start"}}}));
                        f.put("bin/core.dll", dll({"start"}));
                        // core.dll lies beside the program and not beside this plugin, and the
                        // import is spelled in capitals. It is accepted because the program has
                        // already loaded a DLL of that name.
                        f.put("bin/plugins/reader.dll", dll({"read"}, {{"CORE.DLL", {"start"}}}));
                    },
                    0, {accepted}},
        ClosureCase{"program_dlls_in_sibling_folders_are_refused",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"start"}}, {"other.dll", {"x"}}}));
                        // This DLL is in the right place, but what it needs is not. The folder
                        // that counts is the program's, for the imports of its DLLs as well, so
                        // util.dll is refused just like other.dll.
                        f.put("bin/core.dll", dll({"start"}, {{"util.dll", {"help"}}}));
                        f.put("lib/util.dll", dll({"help"}));
                        f.put("lib/other.dll", dll({"x"}));
                    },
                    1, {"2 DLLs or functions",
                        "'{app}/bin/app.exe' imports 'other.dll', which the package holds only as 'lib\\other.dll': "
                        "Windows looks for the DLLs of 'bin\\app.exe' in its folder 'bin', so it would not start; put "
                        "the DLL there, or --allow-missing-dll other.dll accepts it",
                        "'{app}/bin/core.dll' imports 'util.dll', which the package holds only as 'lib\\util.dll'"}},
        ClosureCase{"program_dll_in_a_sibling_folder_accepted",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"start"}}}));
                        f.put("lib/core.dll", dll({"start"}));
                        // Turns the refusal of the case before into acceptance, with no warning
                        // left.
                        f.arguments.insert(f.arguments.end(), {"--allow-missing-dll", "core.dll"});
                    },
                    0, {accepted}},
        ClosureCase{"another_programs_dll_elsewhere_is_warned_of",
                    [](Folder& f) {
                        // Not the program that --run starts, so a DLL it cannot find is worth a
                        // warning and not a refusal. The DLL is in the parent folder, where
                        // Windows does not look for it.
                        f.put("bin/tools/tool.exe", program({{"core.dll", {"start"}}}));
                        f.put("bin/core.dll", dll({"start"}));
                    },
                    0, {"warning: '{app}/bin/tools/tool.exe' imports 'core.dll', which the package holds only as "
                        "'bin\\core.dll': Windows looks for the DLLs of 'bin\\tools\\tool.exe' in its folder "
                        "'bin\\tools', so it would not start",
                        accepted}, {"--allow-missing-dll"}},
        // The 32-bit DLL's own imports are not asked for: it is to be replaced.
        ClosureCase{"32_bit_dll_imported_by_the_64_bit_program",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"start"}}}));
                        f.put("bin/core.dll", dll_32_bit({"start"}, {{"libgcc_s_dw2-1.dll", {"x"}}}));
                    },
                    1, {"'{app}/bin/app.exe' is built for machine 0x8664 (x86-64) and imports 'core.dll', but "
                        "'{app}/bin/core.dll' is built for machine 0x14c (32-bit x86): Windows would not load it "
                        "(\"bad image format\"); package the build of that DLL for machine 0x8664 (x86-64)"},
                    {"libgcc_s_dw2-1.dll", "warning"}},
        ClosureCase{"32_bit_dll_delay_loaded_is_warned_of",
                    [](Folder& f) {
                        // The true marks the import as delay-loaded. The program starts without
                        // the DLL and fails at the first call into it, hence a warning where the
                        // case before is refused.
                        f.put("bin/app.exe", program({{"core.dll", {"start"}, true}}));
                        f.put("bin/core.dll", dll_32_bit({"start"}));
                    },
                    0, {"warning: '{app}/bin/app.exe' is built for machine 0x8664 (x86-64) and delay-loads 'core.dll', "
                        "but '{app}/bin/core.dll' is built for machine 0x14c (32-bit x86): the call fails", accepted},
                    {}},
        ClosureCase{"32_bit_dll_nothing_imports_is_warned_of",
                    [](Folder& f) { f.put("bin/legacy/old.dll", dll_32_bit({"f"})); },
                    0, {"warning: '{app}/bin/legacy/old.dll' is built for machine 0x14c (32-bit x86), not for machine "
                        "0x8664 (x86-64) as 'bin\\app.exe' is, and nothing in the package imports it", accepted},
                    {}},
        // A 32-bit program's DLLs are checked against its own machine.
        ClosureCase{"32_bit_helper_with_its_own_dll",
                    [](Folder& f) {
                        // Built directly because program() makes x86-64 images. One warning names
                        // the helper; none may name h.dll, which fits the program that imports it.
                        f.put("bin/helper32/helper.exe", build_pe({.machine = 0x14C, .pe32_plus = false, .dll = false,
                                                                   .exports = {}, .imports = {{"h.dll", {"f"}}}}));
                        f.put("bin/helper32/h.dll", dll_32_bit({"f"}));
                    },
                    0, {"warning: '{app}/bin/helper32/helper.exe' is built for machine 0x14c (32-bit x86)", accepted},
                    {"h.dll' is built", "error"}},
        // .NET code built for any CPU is 32-bit by its header, and loads anywhere.
        ClosureCase{"any_cpu_assembly_is_not_warned_of",
                    [](Folder& f) {
                        f.put("bin/Managed.dll", build_pe({.machine = 0x14C, .pe32_plus = false, .exports = {},
                                                           .clr_flags = 1}));
                        // In the CLR header's flags, 1 means IL only and 2 means that 32 bits are
                        // required. The value 3 sets both, so this assembly really is tied to
                        // 32-bit processes, unlike the one with 1 above.
                        f.put("bin/Managed32.dll", build_pe({.machine = 0x14C, .pe32_plus = false, .exports = {},
                                                             .clr_flags = 3}));
                    },
                    0, {"warning: '{app}/bin/Managed32.dll' is built for machine 0x14c", accepted},
                    {"Managed.dll'"}},
        // Found through --dll-path: named with their folders, the imports of
        // those found followed too, a build for another machine passed over,
        // names matched in any letter case.
        ClosureCase{"dll_path_names_every_dll_found_in_one_pass",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"LIBFOO-1.DLL", {"foo"}}}));
                        f.put_outside("dlls-a", "libfoo-1.dll", dll({"foo"}, {{"libbar-2.dll", {"bar"}}}));
                        // In the folder searched first, yet for the wrong machine. The search has
                        // to go on to dlls-b instead of stopping at the first file with the right
                        // name.
                        f.put_outside("dlls-a", "libbar-2.dll", dll_32_bit({"bar"}));
                        // Its import is a DLL of Windows, which ends the chain, so the count stays
                        // at the two DLLs found.
                        f.put_outside("dlls-b", "LibBar-2.dll", dll({"bar"}, {{"kernel32.dll", {"ExitProcess"}}}));
                        f.search("dlls-a");
                        f.search("dlls-b");
                    },
                    1, {"2 DLLs or functions",
                        "\n  '{app}/bin/app.exe' imports 'libfoo-1.dll', which the package lacks: found in '{root}/dlls-a'\n",
                        "\n  '{root}/dlls-a/libfoo-1.dll' imports 'libbar-2.dll', which the package lacks: found in "
                        "'{root}/dlls-b'\n",
                        "\n--add-found-dlls adds the 2 DLLs found to the package, beside the program that needs them "
                        "(the folders stay as they are)\n"}},
        ClosureCase{"dll_path_found_dll_lacks_a_function",
                    [](Folder& f) {
                        // 'foo' is exported by the DLL found and 'gone' is not. Both problems are
                        // reported in one run: the DLL absent from the package, and the function
                        // that adding it would not supply.
                        f.put("bin/app.exe", program({{"libfoo-1.dll", {"foo", "gone"}}}));
                        f.put_outside("dlls", "libfoo-1.dll", dll({"foo"}));
                        f.search("dlls");
                    },
                    1, {"'{app}/bin/app.exe' imports 'gone' from '{root}/dlls/libfoo-1.dll', which does not export it",
                        "'libfoo-1.dll', which the package lacks: found in '{root}/dlls'", "--add-found-dlls adds the DLL "
                        "found"}},
        ClosureCase{"dll_path_without_the_dll",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"libfoo-1.dll", {"foo"}}, {"libzip.dll", {"zip"}}}));
                        // Found by name but unusable, so the message says where it is and for
                        // which machine. As neither DLL can be added, the hint at --add-found-dlls
                        // must not appear.
                        f.put_outside("dlls", "libfoo-1.dll", dll_32_bit({"foo"}));
                        f.search("dlls");
                    },
                    1, {"imports 'libfoo-1.dll', " + neither, "the --dll-path folders hold it only as "
                        "'{root}/dlls/libfoo-1.dll', built for machine 0x14c (32-bit x86)",
                        "imports 'libzip.dll', " + neither, "libzip.dll accepts it where every user's machine has it; "
                        "the --dll-path folders lack it too"},
                    {"--add-found-dlls"}},
        ClosureCase{"dll_path_missing",
                    [](Folder& f) { f.search("nowhere"); },
                    1, {"--dll-path '{root}/nowhere': does not exist"}},
        ClosureCase{"add_found_dlls_without_dll_path",
                    [](Folder& f) { f.arguments.push_back("--add-found-dlls"); },
                    2, {"--add-found-dlls needs --dll-path DIR"}},
        ClosureCase{"delay_loaded_missing_dll_is_warned_of",
                    [](Folder& f) { f.put("bin/app.exe", program({{"optional.dll", {"x"}, true}})); },
                    0, {"warning: '{app}/bin/app.exe' delay-loads 'optional.dll', " + neither, accepted}, {}},
        ClosureCase{"function_missing_from_a_packaged_dll",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"start", "stop"}}}));
                        f.put("bin/core.dll", dll({"start"}));
                    },
                    1, {"'{app}/bin/app.exe' imports 'stop' from '{app}/bin/core.dll', which does not export it"}},
        ClosureCase{"ordinals", [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"#1", "#3"}}}));
                        // The two exports take ordinals 1 and 2. Importing #1 therefore works and
                        // must not be mentioned, while #3 lies past the last one.
                        f.put("bin/core.dll", dll({"a", "b"}));
                    },
                    1, {"imports ordinal 3 from '{app}/bin/core.dll'"}, {"ordinal 1"}},
        ClosureCase{"forwarders_followed",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"here", "system", "there"}}}));
                        // Three ways to resolve an import: exported here, forwarded to a DLL of
                        // Windows, and forwarded to a packaged DLL that app.exe does not import
                        // itself.
                        f.put("bin/core.dll", dll({"here"}, {}, {{"system", "KERNEL32.Sleep"}, {"there", "more.moved"}}));
                        f.put("bin/more.dll", dll({"moved"}));
                    },
                    0, {accepted}},
        ClosureCase{"forwarder_to_a_missing_dll",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"there"}}}));
                        // The target "gone.moved" makes gone.dll an import of core.dll, so the
                        // message names the forwarding DLL and not the program.
                        f.put("bin/core.dll", dll({}, {}, {{"there", "gone.moved"}}));
                    },
                    1, {"'{app}/bin/core.dll' imports 'gone.dll', " + neither}},
        ClosureCase{"forwarder_loop",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"a.dll", {"f"}}}));
                        f.put("bin/a.dll", dll({}, {}, {{"f", "b.g"}}));
                        // Leads back to the name the search began with. Following forwarders has
                        // to notice this and stop, and the message shows the whole circle.
                        f.put("bin/b.dll", dll({}, {}, {{"g", "a.f"}}));
                    },
                    1, {"'{app}/bin/a.dll': an export is forwarded in a loop (a.dll!'f' -> b.dll!'g' -> a.dll!'f')"}},
        ClosureCase{"cut_short_dll",
                    [](Folder& f) { f.put("bin/plugins/broken.dll", cut(dll({"f"}, {{"kernel32.dll", {"f"}}}), 0x240)); },
                    1, {"'{app}/bin/plugins/broken.dll': cut short", "cannot be checked"}},
        ClosureCase{"name_table_past_the_end",
                    [](Folder& f) { f.put("bin/broken.dll", name_table_past_the_end()); },
                    1, {"'{app}/bin/broken.dll': RVA", "lies outside the data of its sections"}},
        // Descriptors that share their tables: read once, or refused at once
        // where sharing would make the reading grow as the product of tables.
        ClosureCase{"two_thousand_descriptors_share_a_table_of_8000",
                    [](Folder& f) { f.put("bin/shared.dll", shared_name_table({"kernel32.dll", 2000, 8000, "Sleep"})); },
                    0, {accepted}},
        ClosureCase{"four_thousand_share_one_of_16000",
                    [](Folder& f) { f.put("bin/shared.dll", shared_name_table({"kernel32.dll", 4000, 16000, "#1"})); },
                    0, {accepted}},
        ClosureCase{"descriptors_sharing_a_table_of_a_packaged_dll",
                    [](Folder& f) {
                        f.put("bin/core.dll", dll({"start"}));
                        // Taken one by one, 2000 descriptors of 8000 entries would be 16 million
                        // lookups of 'stop'. The expected text follows "error: " directly, without
                        // a count of problems, so the repeated import is reported as one.
                        f.put("bin/shared.dll", shared_name_table({"core.dll", 2000, 8000, "stop"}));
                    },
                    1, {"zorvex-pack: error: '{app}/bin/shared.dll' imports 'stop' from '{app}/bin/core.dll', which "
                        "does not export it"}, {"lacks", "warning"}},
        ClosureCase{"name_tables_that_overlap",
                    [](Folder& f) { f.put("bin/shared.dll", shared_name_table({"kernel32.dll", 2000, 8000, "Sleep", 1})); },
                    1, {"'{app}/bin/shared.dll': its import tables overlap: reading them takes more than twice the",
                        "so the DLLs it needs cannot be checked"}},
        ClosureCase{"every_entry_names_one_long_name",
                    [](Folder& f) {
                        // A single table already refers to 8000 x 4000 = 32 million characters of
                        // names, though the name is stored once. Names must therefore count
                        // towards the reading limit along with table entries.
                        f.put("bin/shared.dll", shared_name_table({"kernel32.dll", 1000, 8000, std::string(4000, 'x')}));
                    },
                    1, {"'{app}/bin/shared.dll': its import tables overlap"}},
        ClosureCase{"imported_file_that_is_no_image",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"data.bin", {"x"}}}));
                        // Not called .dll, but a program imports it, so it must be an image. The
                        // next case is the reverse: a .dll name on plain text that nothing
                        // imports, which is let through.
                        f.put("bin/data.bin", "not an image");
                    },
                    1, {"'{app}/bin/data.bin': not a Windows PE image"}},
        ClosureCase{"data_under_a_dll_name_is_left_alone",
                    [](Folder& f) { f.put("bin/notes.dll", "plain text, imported by nothing"); }, 0, {accepted}},
        ClosureCase{"allow_missing_dll_names_a_file",
                    [](Folder& f) { f.arguments.insert(f.arguments.end(), {"--allow-missing-dll", "lib/x.dll"}); }, 2,
                    {"--allow-missing-dll 'lib/x.dll': name a DLL by its file name"}}),
    [](const auto& info) { return info.param.label; });

// --add-found-dlls: each DLL found goes beside each program that needs it at
// its start, else beside the program started first; the folders given stay
// as they are.
TEST(AddFoundDlls, PacksThemBesideTheProgramsThatNeedThem) {
    ScratchFolder scratch;
    write_fake_kit(scratch / "kit");
    // Used for its folders alone. The command is spelled out below, so the argument list stays
    // empty.
    Folder folder{scratch.path(), {}};
    folder.put("bin/app.exe", program({{"libfoo-1.dll", {"foo"}}}));
    // No program loads this plugin at its start, so libplug.dll belongs to no program in
    // particular and goes to the one started first, in bin and not in bin/plugins.
    folder.put("bin/plugins/reader.dll", dll({"read"}, {{"libplug.dll", {"plug"}}}));
    // A program in another folder that needs the same DLL. It gets copies of its own, since
    // Windows would not look for them in bin.
    folder.put("tools/tool.exe", program({{"libfoo-1.dll", {"foo"}}}));
    // Brings in libbar-2.dll, which no image in the application's folder imports, so it has to
    // follow this DLL into both program folders.
    folder.put_outside("dlls", "libfoo-1.dll", dll({"foo"}, {{"libbar-2.dll", {"bar"}}}));
    folder.put_outside("dlls", "libbar-2.dll", dll({"bar"}));
    folder.put_outside("dlls", "libplug.dll", dll({"plug"}));
    // Listed after the last input is written and before the packer runs, for the comparison at the
    // end.
    const std::vector<std::string> app_before = files_under(folder.app()), dlls_before = files_under(scratch / "dlls");

    // The output goes beside the two listed folders and not into them, where it would itself count
    // as a change.
    const RunResult packed = run_packer({"exe", "--run", "bin/app.exe", folder.app(), "-o", scratch / "app.exe",
                                         "--product", "Found", "--kit", scratch / "kit", "--level", "1",
                                         "--dll-path", scratch / "dlls", "--add-found-dlls"});
    ASSERT_EQ(packed.exit_status, 0) << packed.err;
    // The source is shown as a path of the machine that packs, the destination as the entry's name
    // in the package, with backslashes.
    EXPECT_NE(packed.err.find("adding '" + (scratch / "dlls" / "libfoo-1.dll").string() + "' as 'bin\\libfoo-1.dll'\n"),
              std::string::npos) << packed.err;
    const RunResult listed = run_packer({"inspect", scratch / "app.exe"});
    ASSERT_EQ(listed.exit_status, 0) << listed.out;
    std::vector<std::string> entries;
    // An entry's name is the quoted text from a tab to the end of its line. In "5\t'a'\n" the tab
    // is at 1 and the line break at 5, so three characters from 2 give 'a' with its quotes. The
    // increment steps past the tab, or the same one would be found again.
    for (std::size_t at = 0; (at = listed.out.find("\t'", at)) != std::string::npos; ++at) {
        entries.push_back(listed.out.substr(at + 1, listed.out.find('\n', at) - at - 1));
    }
    // Ten entries: the three files of the folder, five copies of found DLLs (libfoo-1 and libbar-2
    // twice, libplug once) and two that the packer adds itself. The order is tested too:
    // zorvex-run.dll first, the folder's files sorted by path, zorvex-run.program last.
    const std::vector<std::string> expected = {
        "'zorvex-run.dll'", "'bin\\app.exe'", "'bin\\libbar-2.dll'", "'bin\\libfoo-1.dll'", "'bin\\libplug.dll'",
        "'bin\\plugins\\reader.dll'", "'tools\\libbar-2.dll'", "'tools\\libfoo-1.dll'", "'tools\\tool.exe'",
        "'zorvex-run.program'"};
    EXPECT_EQ(entries, expected) << listed.out;
    // The DLLs were added to the package alone: neither the application's folder nor the searched
    // one has gained or lost a file.
    EXPECT_EQ(files_under(folder.app()), app_before);
    EXPECT_EQ(files_under(scratch / "dlls"), dlls_before);
}

}  // namespace
}  // namespace zorvex::testing
