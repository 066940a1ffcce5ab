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

struct Folder {
    fs::path root;
    std::vector<std::string> arguments;

    fs::path app() const { return root / "app"; }
    void put(const std::string& name, const std::string& image) const { write_file(app() / name, image); }
};

std::string program(std::vector<PeImport> imports) {
    return build_pe({.dll = false, .exports = {}, .imports = std::move(imports)});
}

std::string dll(std::vector<std::string> exports, std::vector<PeImport> imports = {},
                std::vector<std::pair<std::string, std::string>> forwarders = {}) {
    return build_pe({.exports = std::move(exports), .forwarders = std::move(forwarders), .imports = std::move(imports)});
}

struct ClosureCase {
    std::string label;
    std::function<void(Folder&)> arrange;
    int status;
    std::vector<std::string> message_parts;  // "{app}" stands for the folder; each must appear on stderr
    std::vector<std::string> absent_parts = {"warning"};  // none of these may appear
};

void PrintTo(const ClosureCase& test, std::ostream* out) { *out << test.label; }

class DllClosure : public ::testing::TestWithParam<ClosureCase> {};

TEST_P(DllClosure, RefusesWhatTheUsersMachineWouldLack) {
    const ClosureCase& test = GetParam();
    ScratchFolder scratch;
    write_fake_kit(scratch / "kit");
    fs::create_directories(scratch / "out");
    Folder folder{scratch.path(),
                  {"exe", "--run", "bin/app.exe", scratch / "app", "-o", scratch / "out" / "app.exe", "--product",
                   "Closure", "--kit", scratch / "kit", "--level", "1"}};
    folder.put("bin/app.exe", program({{"KERNEL32.dll", {"ExitProcess"}}}));
    test.arrange(folder);

    const RunResult result = run_packer(folder.arguments);
    EXPECT_EQ(result.exit_status, test.status) << result.err;
    const auto expand = [&](std::string part) {
        for (std::size_t at; (at = part.find("{app}")) != std::string::npos;) part.replace(at, 5, folder.app().string());
        return part;
    };
    for (const std::string& part : test.message_parts) {
        EXPECT_NE(result.err.find(expand(part)), std::string::npos) << "missing '" << expand(part) << "' in:\n" << result.err;
    }
    for (const std::string& part : test.absent_parts) {
        EXPECT_EQ(result.err.find(expand(part)), std::string::npos) << "unexpected '" << part << "' in:\n" << result.err;
    }
    EXPECT_EQ(files_under(scratch / "out").size(), test.status == 0 ? 1u : 0u);
}

const std::string accepted = "wrote '";
const std::string neither = "which is neither in the package nor part of Windows";

// An image cut after `size` bytes: the section's data starts at 0x200, its
// export table (of one name) takes some 0x40 bytes and the import table follows.
std::string cut(std::string image, std::size_t size) { return image.substr(0, size); }

// An image whose first import descriptor's name table lies past the section's data.
std::string name_table_past_the_end() {
    std::string image = dll({"f"}, {{"kernel32.dll", {"ExitProcess"}}});
    const auto u32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(image[at + i]);
        return value;
    };
    const std::uint32_t import_rva = u32(0x58 + 112 + 8);  // PE32+ data directory 1
    const std::size_t descriptor = import_rva - 0x1000 + 0x200;
    const std::uint32_t past = 0x1000 + static_cast<std::uint32_t>(image.size() - 0x200);
    for (int i = 0; i < 4; ++i) image[descriptor + i] = static_cast<char>(past >> (8 * i));
    return image;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DllClosure,
    ::testing::Values(
        ClosureCase{"windows_dlls_and_api_sets",
                    [](Folder& f) {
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
                        f.put("bin/tool.exe", program({{"one.dll", {"x"}}}));
                    },
                    1, {"lacks 2 DLLs or functions", "'{app}/bin/app.exe' and '{app}/bin/tool.exe' import 'one.dll'",
                        "'{app}/bin/app.exe' imports 'two.dll'"}},
        ClosureCase{"plugin_takes_the_programs_dll_by_name",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"start"}}}));
                        f.put("bin/core.dll", dll({"start"}));
                        f.put("bin/plugins/reader.dll", dll({"read"}, {{"CORE.DLL", {"start"}}}));
                    },
                    0, {accepted}},
        ClosureCase{"program_dll_in_another_folder_is_warned_of",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"start"}}}));
                        f.put("lib/core.dll", dll({"start"}));
                    },
                    0, {"warning: '{app}/bin/app.exe' imports 'core.dll', which the package holds only as 'lib\\core.dll'",
                        "would not start", accepted}, {}},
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
                        f.put("bin/core.dll", dll({"a", "b"}));
                    },
                    1, {"imports ordinal 3 from '{app}/bin/core.dll'"}, {"ordinal 1"}},
        ClosureCase{"forwarders_followed",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"here", "system", "there"}}}));
                        f.put("bin/core.dll", dll({"here"}, {}, {{"system", "KERNEL32.Sleep"}, {"there", "more.moved"}}));
                        f.put("bin/more.dll", dll({"moved"}));
                    },
                    0, {accepted}},
        ClosureCase{"forwarder_to_a_missing_dll",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"core.dll", {"there"}}}));
                        f.put("bin/core.dll", dll({}, {}, {{"there", "gone.moved"}}));
                    },
                    1, {"'{app}/bin/core.dll' imports 'gone.dll', " + neither}},
        ClosureCase{"forwarder_loop",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"a.dll", {"f"}}}));
                        f.put("bin/a.dll", dll({}, {}, {{"f", "b.g"}}));
                        f.put("bin/b.dll", dll({}, {}, {{"g", "a.f"}}));
                    },
                    1, {"'{app}/bin/a.dll': an export is forwarded in a loop (a.dll!'f' -> b.dll!'g' -> a.dll!'f')"}},
        ClosureCase{"cut_short_dll",
                    [](Folder& f) { f.put("bin/plugins/broken.dll", cut(dll({"f"}, {{"kernel32.dll", {"f"}}}), 0x240)); },
                    1, {"'{app}/bin/plugins/broken.dll': cut short", "cannot be checked"}},
        ClosureCase{"name_table_past_the_end",
                    [](Folder& f) { f.put("bin/broken.dll", name_table_past_the_end()); },
                    1, {"'{app}/bin/broken.dll': RVA", "lies outside the data of its sections"}},
        ClosureCase{"imported_file_that_is_no_image",
                    [](Folder& f) {
                        f.put("bin/app.exe", program({{"data.bin", {"x"}}}));
                        f.put("bin/data.bin", "not an image");
                    },
                    1, {"'{app}/bin/data.bin': not a Windows PE image"}},
        ClosureCase{"data_under_a_dll_name_is_left_alone",
                    [](Folder& f) { f.put("bin/notes.dll", "plain text, imported by nothing"); }, 0, {accepted}},
        ClosureCase{"allow_missing_dll_names_a_file",
                    [](Folder& f) { f.arguments.insert(f.arguments.end(), {"--allow-missing-dll", "lib/x.dll"}); }, 2,
                    {"--allow-missing-dll 'lib/x.dll': name a DLL by its file name"}}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace zorvex::testing
