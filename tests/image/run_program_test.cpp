// A folder packaged with `exe --run`: the entries the package carries, and its
// program started under Wine through the kit's ready runner.
#include <gtest/gtest.h>

#include "image_inputs.h"
#include "pe_reader.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

std::vector<std::string> names_of(const std::vector<UnpackedEntry>& entries) {
    std::vector<std::string> names;
    for (const UnpackedEntry& entry : entries) names.push_back(entry.name);
    return names;
}

// The program is named in other letter case and with '/': the package
// stores the name as the folder spells it.
TEST(PackagedFolder, CarriesTheRunnerAndTheProgramsNameAndRunsItUnderWine) {
    ScratchFolder s;
    write_file(s / "app" / "Bin" / "Shown.exe", read_file(inputs.shown_program));
    write_file(s / "app" / "Bin" / "beside.txt", "beside");
    write_file(s / "app" / "Bin" / "plugins" / "plug.dll", read_file(inputs.plug));
    const RunResult packed = run_packer({"exe", "--run", "bin/shown.exe", s / "app", "-o", s / "App.exe", "--product",
                                         "Folder App", "--level", "3", "-q"});
    ASSERT_EQ(packed.exit_status, 0) << packed.err;

    const PeFile pe(read_file(s / "App.exe"));
    ASSERT_TRUE(pe.valid());
    std::string attached;
    for (const PeResource& resource : pe.resources()) {
        if (resource.type == 10 && resource.id == 27) attached = resource.data;
    }
    const std::vector<UnpackedEntry> entries = unpack_attached(attached, false);
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"zorvex-run.dll", "Bin\\Shown.exe", "Bin\\beside.txt",
                                                           "Bin\\plugins\\plug.dll", "zorvex-run.program"}));
    const fs::path runner = inputs.launcher.parent_path().parent_path() / "lib" / "zorvex" / "zorvex-run.dll";
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_TRUE(entries[0].content == read_file(runner)) << "not the kit's runner";
    EXPECT_EQ(entries[4].content, "Bin\\Shown.exe");

    const RunResult run = run_program({inputs.wine_run, s / "App.exe", "--read", "beside.txt", "--load",
                                       "plugins\\plug.dll", "--print-args", "", "a \"b\"", "--exit", "3"});
    EXPECT_EQ(run.exit_status, 3) << run.out << run.err;
    for (const std::string line : {"read beside\r\n", "\\Bin\\plugins\\plug.dll\r\n", "argc 10\r\n", "arg 6: \r\n",
                                   "arg 7: a \"b\"\r\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " missing in:\n" << run.out;
    }
    EXPECT_EQ(run.err, "");
}

std::string line_after(const std::string& text, const std::string& start) {
    const std::size_t at = text.find(start);
    return at == std::string::npos ? "(none)" : text.substr(at + start.size(), text.find('\r', at) - at - start.size());
}

// Either build starts the program from the launcher's own process, the one
// that ZORVEX_ONEFILE_PARENT names: no launcher copy stands between them.
TEST(PackagedFolder, ProgramIsStartedByTheLauncherItself) {
    ScratchFolder s;
    write_file(s / "app" / "shown.exe", read_file(inputs.shown_program));
    write_file(s / "app" / "beside.txt", "beside");
    const std::string product = "Folder Once";
    for (const bool once : {false, true}) {
        SCOPED_TRACE(once ? "extract once" : "a fresh folder per run");
        std::vector<std::string> arguments = {"exe", "--run", "shown.exe", s / "app", "-o", s / "App.exe",
                                              "--product", product, "--level", "3", "-q"};
        if (once) arguments.push_back("--extract-once");
        const RunResult packed = run_packer(arguments);
        ASSERT_EQ(packed.exit_status, 0) << packed.err;
        const RunResult run = run_program({inputs.wine_run, s / "App.exe", "--print-parent", "--print-env",
                                           "ZORVEX_ONEFILE_PARENT", "--print-self", "--read", "beside.txt", "--exit", "4"});
        EXPECT_EQ(run.exit_status, 4) << run.out << run.err;
        EXPECT_EQ(line_after(run.out, "parent "), line_after(run.out, "env ZORVEX_ONEFILE_PARENT=")) << run.out;
        EXPECT_NE(run.out.find("read beside\r\n"), std::string::npos) << run.out;
        const std::string self = line_after(run.out, "self ");
        const std::string folder = once ? "\\AppData\\Local\\" + product + "\\" : "\\Temp\\onefile_";
        EXPECT_NE(self.find(folder), std::string::npos) << self;
        if (once) {  // the user's cache keeps the folder: it goes with the test
            const fs::path product_folder = host_path(self).parent_path().parent_path();
            ASSERT_EQ(product_folder.filename(), product);
            fs::remove_all(product_folder);
        }
    }
}

// An interpreter's application packaged as it is run: the package passes the
// script's full path (the unpacked folder's placeholder expanded) and its
// other fixed arguments before the user's, each quoted by the launcher's rule,
// whether the launcher's parent starts it or, in an extract-once build, the runner.
TEST(PackagedFolder, FixedArgumentsComeBeforeTheUsers) {
    ScratchFolder s;
    write_file(s / "app" / "lua.exe", read_file(inputs.interpreter));
    write_file(s / "app" / "my scripts" / "main.lua", "print started\nargs\nexit 7\n");
    const std::string product = "Scripted Once";
    for (const bool once : {false, true}) {
        SCOPED_TRACE(once ? "extract once: the runner" : "a fresh folder per run: the launcher's parent");
        std::vector<std::string> arguments = {"exe", "--run", "lua.exe", s / "app", "-o", s / "App.exe",
                                              "--product", product, "--console", "--level", "3", "-q",
                                              "--arg", "{APP_DIR}\\my scripts\\main.lua", "--arg", "",
                                              "--arg", "say \"hi\" \\"};
        if (once) arguments.push_back("--extract-once");
        const RunResult packed = run_packer(arguments);
        ASSERT_EQ(packed.exit_status, 0) << packed.err;

        const RunResult run = run_program({inputs.wine_run, s / "App.exe", "a b", "", "x\\"});
        EXPECT_EQ(run.exit_status, 7) << run.out << run.err;
        for (const std::string line : {"started\r\n", "argc 5\r\n", "arg 1: \r\n", "arg 2: say \"hi\" \\\r\n",
                                       "arg 3: a b\r\n", "arg 4: \r\n", "arg 5: x\\\r\n"}) {
            EXPECT_NE(run.out.find(line), std::string::npos) << line << " missing in:\n" << run.out;
        }
        const std::string script = line_after(run.out, "script ");
        const std::string folder = once ? "\\AppData\\Local\\" + product + "\\" : "\\Temp\\onefile_";
        EXPECT_TRUE(script.starts_with("C:\\") && script.ends_with("\\my scripts\\main.lua") &&
                    script.find(folder) != std::string::npos)
            << script;
        if (once) fs::remove_all(host_path(script).parent_path().parent_path().parent_path());
    }
}

}  // namespace
}  // namespace zorvex::testing
