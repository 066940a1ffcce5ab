// Where a packaged application's DLLs come from: the unpacked directory and
// the system's, never a copy planted beside the .exe (a download folder) or in
// the current directory.
#include "harness.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

enum class planted_in { launcher_folder, current_directory };
// With application_by_name, plug.dll is requested at run time through the --load argument. With
// import_of_program_library, app.dll itself depends on it, so the search happens while app.dll is
// being loaded.
enum class loaded_by { application_by_name, import_of_program_library };

struct search_case {
    const char* name;
    planted_in where;
    loaded_by how;
    // When false, the planted copy is the only plug.dll the test supplies, so the load has to fail
    // rather than fall back to it.
    bool packaged;  // whether the package holds plug.dll too
    friend void PrintTo(const search_case& c, std::ostream* out) { *out << c.name; }
};

class DllSearch : public testing::TestWithParam<search_case> {};

TEST_P(DllSearch, PlantedCopyIsNeverLoaded)
{
    const search_case& c = GetParam();
    bytes plug = read_file(from_unix_path(ZORVEX_TEST_PLUG_DLL));
    std::vector<entry> entries;
    if (c.how == loaded_by::application_by_name)
        entries.push_back({L"app.dll", program_library()});
    else
        entries.push_back({L"app.dll", read_file(from_unix_path(ZORVEX_TEST_PROGRAM_USING_PLUG_DLL))});
    if (c.packaged)
        entries.push_back({L"plug.dll", plug});
    // The .exe and the current directory get separate folders, so a path in the output tells which
    // of the two a wrongly loaded copy came from.
    std::wstring launcher_folder = scratch_directory(L"downloads");
    std::wstring exe = packaged_launcher(launcher_folder, package(entries));
    std::wstring current_directory = scratch_directory(L"current");
    // The planted file has the same bytes as the packaged one and would load just as well, so only
    // the printed path can tell them apart.
    write_file((c.where == planted_in::launcher_folder ? launcher_folder : current_directory)
                   + L"\\plug.dll",
               plug);

    run_options options = {.arguments = {L"--load", L"plug.dll"}, .current_directory = current_directory};
    run_result result = run(exe, options);
    // These two checks come before the split by case, so they hold for successful and failed loads
    // alike.
    EXPECT_EQ(result.out.find(narrow(launcher_folder)), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(narrow(current_directory)), std::string::npos) << result.out;
    std::string in_temp = narrow(result.temp) + "\\onefile_";
    // A failed load by name is an ordinary result for the application: it prints 126 (module not
    // found) and still exits with 0.
    if (c.how == loaded_by::application_by_name) {
        EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
        if (c.packaged)
            EXPECT_TRUE(result.out.starts_with("loaded " + in_temp)) << result.out;
        else
            EXPECT_EQ(result.out, "load failed 126\r\n");
    } else if (c.packaged) {
        EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
        EXPECT_TRUE(result.out.starts_with("plug 7 at " + in_temp)) << result.out;
    } else {
        // Here the missing import keeps app.dll from loading at all, so the run ends with status 2
        // and the error goes to stderr, not to the application's output.
        EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
        EXPECT_TRUE(result.err.starts_with("Error, load DLL. ([Error 126]")) << result.err;
    }
    // Nothing may remain even when the program library failed to load.
    EXPECT_TRUE(result.left_behind.empty());
}

// All eight combinations of place, way of loading and packaging. The names become test names, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Child, DllSearch,
    testing::Values(
        search_case{"by_name_packaged_beside_exe", planted_in::launcher_folder, loaded_by::application_by_name, true},
        search_case{"by_name_packaged_in_current", planted_in::current_directory, loaded_by::application_by_name, true},
        search_case{"by_name_only_beside_exe", planted_in::launcher_folder, loaded_by::application_by_name, false},
        search_case{"by_name_only_in_current", planted_in::current_directory, loaded_by::application_by_name, false},
        search_case{"import_packaged_beside_exe", planted_in::launcher_folder, loaded_by::import_of_program_library, true},
        search_case{"import_packaged_in_current", planted_in::current_directory, loaded_by::import_of_program_library, true},
        search_case{"import_only_beside_exe", planted_in::launcher_folder, loaded_by::import_of_program_library, false},
        search_case{"import_only_in_current", planted_in::current_directory, loaded_by::import_of_program_library, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The program library in a subdirectory finds its dependency beside itself.
TEST(DllSearchNested, ProgramLibraryInSubdirectoryFindsItsImportBesideIt)
{
    std::wstring exe = packaged_launcher(
        scratch_directory(), package({{L"bin\\app.dll", read_file(from_unix_path(ZORVEX_TEST_PROGRAM_USING_PLUG_DLL))},
                                      {L"bin\\plug.dll", read_file(from_unix_path(ZORVEX_TEST_PLUG_DLL))}}));
    run_result result = run(exe);
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_TRUE(result.out.starts_with("plug 7 at " + narrow(result.temp) + "\\onefile_")) << result.out;
    // The prefix above would also match a copy at the top of the unpacked directory; this pins the
    // one in bin.
    EXPECT_NE(result.out.find("\\bin\\plug.dll"), std::string::npos) << result.out;
}

}  // namespace
