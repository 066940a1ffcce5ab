// zorvex-pack.exe, the packer for Windows hosts, run under Wine against
// zorvex-pack on Linux: the same inputs, named by Windows paths (drive
// letters, backslashes, non-ASCII names, past 260 characters), give the same
// bytes, the same reports and the same refusals; Ctrl+C leaves nothing behind.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <random>

#include "pe_reader.h"
#include "png_fixture.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

struct Inputs {
    fs::path windows_packer;  // zorvex-pack.exe
    fs::path wine_run;        // scripts/wine-run
    fs::path library;         // a program library exporting run_code
    fs::path program;         // a console program that prints its arguments
    fs::path fake_signer;     // osslsigncode.exe, a stand-in
    fs::path runtime_user;    // a console program that imports the MinGW-w64 runtime DLLs
    fs::path gcc_runtime;     // the folders that hold them: libstdc++-6.dll's
    fs::path pthread_runtime;  // and libwinpthread-1.dll's
} inputs;

// A host path as Wine's Windows programs see it, through the Z: drive.
std::string on_drive_z(const fs::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Wine turns the Linux command line into UTF-16 by the locale's character
// set (Wine 8.0): a UTF-8 one keeps non-ASCII paths whole.
constexpr const char* utf8_locale = "env LC_ALL=C.UTF-8";

// A folder in the C: drive of the Wine prefix, which both packers see: by
// its host path and by its Windows path.
class SharedFolder {
public:
    SharedFolder() {
        const char* prefix = std::getenv("WINEPREFIX");
        const fs::path root = prefix && *prefix ? fs::path(prefix) : inputs.wine_run.parent_path() / ".." / "build" / "wineprefix";
        const std::string name = "zorvex-host-test-" + std::to_string(std::random_device{}());
        host_ = root / "drive_c" / name;
        windows_ = "C:\\" + name;
        fs::create_directories(host_);
    }
    ~SharedFolder() {
        std::error_code ignored;
        fs::remove_all(host_, ignored);
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;

    fs::path host(const std::string& relative = "") const { return relative.empty() ? host_ : host_ / relative; }
    // `relative` with '/' separators, given with '\' as Windows writes them.
    std::string windows(std::string relative = "") const {
        std::replace(relative.begin(), relative.end(), '/', '\\');
        return relative.empty() ? windows_ : windows_ + "\\" + relative;
    }

private:
    fs::path host_;
    std::string windows_;
};

// `arguments` for each host: "@NAME" stands for the path of NAME in `shared`.
std::pair<std::vector<std::string>, std::vector<std::string>> for_both_hosts(const SharedFolder& shared,
                                                                              const std::vector<std::string>& arguments) {
    std::vector<std::string> on_linux, on_windows;
    for (const std::string& argument : arguments) {
        const bool path = argument.starts_with('@');
        on_linux.push_back(path ? shared.host(argument.substr(1)).string() : argument);
        on_windows.push_back(path ? shared.windows(argument.substr(1)) : argument);
    }
    return {on_linux, on_windows};
}

RunResult run_windows_packer(const std::vector<std::string>& arguments, const std::string& wrapper = "") {
    std::vector<std::string> command = {inputs.wine_run, inputs.windows_packer};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_program(command, wrapper + " " + utf8_locale);
}

// Letters from a small alphabet: they compress slowly and well.
std::string letters(std::size_t size, std::uint64_t seed) {
    std::string text(size, '\0');
    for (char& c : text) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        c = "ACGT"[seed & 3];
    }
    return text;
}

// Seven folders of 40 characters: with C:\zorvex-host-test-N\app\ before them
// a path past 260 characters.
const std::string deep_folders = [] {
    std::string path;
    for (int i = 0; i < 7; ++i) path += "a-folder-name-of-forty-characters-" + std::to_string(100000 + i) + "/";
    return path;
}();

// An application folder with names Windows shows in other scripts, spaces,
// a file deep past 260 characters, and enough content for two frames of
// 1 MiB.
class SamePackages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared_ = new SharedFolder;
        const SharedFolder& s = *shared_;
        fs::copy_file(inputs.library, s.host("app.dll"));
        write_file(s.host("app/Café/日本語/genome.txt"), letters(3 << 19, 7));
        write_file(s.host("app/Ünïcödé and spaces.txt"), "hello");
        write_file(s.host("app/" + deep_folders + "deep.txt"), "deep");
        write_file(s.host("app/plain.txt"), std::string(100000, 'z'));
        fs::create_directories(s.host("run-app/bin"));
        fs::copy_file(inputs.program, s.host("run-app/bin/echo.exe"));
        write_file(s.host("run-app/données.txt"), "data beside the program");
        const PixelFunction picture = [](std::uint32_t x, std::uint32_t y) {
            return Rgba{static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y), 90, static_cast<std::uint8_t>(x + y)};
        };
        write_file(s.host("icon.png"), png_bytes({.width = 120, .height = 120}, picture));
        ASSERT_EQ(run_packer({"icon", s.host("icon.png"), "-o", s.host("icon.ico")}).exit_status, 0);
    }
    static void TearDownTestSuite() { delete shared_; }

    static inline SharedFolder* shared_ = nullptr;
};

// Each option set on both hosts, and the thread counts that must not matter.
TEST_F(SamePackages, DataIsTheSameBytesOnBothHosts) {
    const SharedFolder& s = *shared_;
    const std::map<std::string, std::vector<std::string>> cases = {
        {"defaults", {}},
        {"frames of 1 MiB on one thread", {"--frame-size", "1", "--threads", "1"}},
        {"frames of 1 MiB on three threads", {"--frame-size", "1", "--threads", "3"}},
        {"one frame, one worker", {"--frame-size", "0", "--threads", "1", "--level", "9"}},
        {"one frame, four workers", {"--frame-size", "0", "--threads", "4", "--level", "9"}},
        {"level 3, trailer, no checksum", {"--level", "3", "--trailer", "--no-checksum"}},
        {"long-distance matching", {"--level", "3", "--long"}},
    };
    std::map<std::string, std::string> written;
    for (const auto& [label, options] : cases) {
        SCOPED_TRACE(label);
        std::vector<std::string> linux_arguments = {"data", s.host("app.dll"), s.host("app"), "-o", s.host("linux.bin"), "-q"};
        std::vector<std::string> windows_arguments = {"data", s.windows("app.dll"), s.windows("app"), "-o",
                                                      s.windows("windows.bin"), "-q"};
        linux_arguments.insert(linux_arguments.end(), options.begin(), options.end());
        windows_arguments.insert(windows_arguments.end(), options.begin(), options.end());
        const RunResult on_linux = run_packer(linux_arguments);
        const RunResult on_windows = run_windows_packer(windows_arguments);
        ASSERT_EQ(on_linux.exit_status, 0) << on_linux.err;
        ASSERT_EQ(on_windows.exit_status, 0) << on_windows.err;
        written[label] = read_file(s.host("windows.bin"));
        EXPECT_TRUE(read_file(s.host("linux.bin")) == written[label]) << "the hosts wrote different bytes";
    }
    EXPECT_TRUE(written["frames of 1 MiB on one thread"] == written["frames of 1 MiB on three threads"]);
    EXPECT_TRUE(written["one frame, one worker"] == written["one frame, four workers"]);
    EXPECT_NE(written["defaults"], written["frames of 1 MiB on one thread"]) << "the options had no effect";
}

// However Windows spells the paths, the package is the Linux packer's.
TEST_F(SamePackages, AnySpellingOfWindowsPaths) {
    const SharedFolder& s = *shared_;
    ASSERT_EQ(run_packer({"data", s.host("app.dll"), s.host("app"), "-o", s.host("linux.bin"), "--level", "3"}).exit_status, 0);
    const std::string expected = read_file(s.host("linux.bin"));
    std::string forward = s.windows();
    std::replace(forward.begin(), forward.end(), '\\', '/');
    std::string lower_drive = s.windows();
    lower_drive[0] = 'c';
    struct Spelling {
        std::string label;
        std::vector<std::string> arguments;
        std::string wrapper;
    };
    const std::string long_output = s.windows("out/" + deep_folders + "out.bin");
    fs::create_directories(s.host("out/" + deep_folders));
    fs::create_directories(s.host("Bibliothèque 日本"));
    fs::copy_file(s.host("app.dll"), s.host("Bibliothèque 日本/app.dll"), fs::copy_options::overwrite_existing);
    const Spelling spellings[] = {
        {"forward slashes, a trailing one", {forward + "/app.dll", forward + "/app/", "-o", forward + "/out.bin"}, ""},
        {"a lower-case drive letter", {lower_drive + "\\app.dll", lower_drive + "\\app", "-o", lower_drive + "\\out.bin"}, ""},
        {"relative to the current folder", {"app.dll", "app", "-o", "out.bin"}, "cd '" + s.host().string() + "' &&"},
        {"dots in the path", {s.windows("app/../app.dll"), s.windows("app/./Café/.."), "-o", s.windows("out.bin")}, ""},
        {"an output past 260 characters", {s.windows("app.dll"), s.windows("app"), "-o", long_output}, ""},
        {"non-ASCII names and spaces", {s.windows("Bibliothèque 日本/app.dll"), s.windows("app"), "-o", s.windows("out.bin")}, ""},
    };
    for (const Spelling& spelling : spellings) {
        SCOPED_TRACE(spelling.label);
        std::vector<std::string> arguments = {"data"};
        arguments.insert(arguments.end(), spelling.arguments.begin(), spelling.arguments.end());
        arguments.insert(arguments.end(), {"--level", "3", "-q"});
        const RunResult result = run_windows_packer(arguments, spelling.wrapper);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const fs::path output = spelling.arguments[3] == long_output ? s.host("out/" + deep_folders + "out.bin") : s.host("out.bin");
        EXPECT_TRUE(read_file(output) == expected);
        fs::remove(output);
    }
}

// Both hosts write @package.exe at the same SOURCE_DATE_EPOCH: the same
// bytes; the Windows packer's package is left there.
void expect_the_same_package(const SharedFolder& s, const std::vector<std::string>& on_linux,
                             const std::vector<std::string>& on_windows) {
    const RunResult linux_run = run_packer(on_linux, "env SOURCE_DATE_EPOCH=1700000000");
    ASSERT_EQ(linux_run.exit_status, 0) << linux_run.err;
    const std::string expected = read_file(s.host("package.exe"));
    fs::remove(s.host("package.exe"));
    const RunResult windows_run = run_windows_packer(on_windows, "env SOURCE_DATE_EPOCH=1700000000");
    ASSERT_EQ(windows_run.exit_status, 0) << windows_run.err;
    EXPECT_TRUE(read_file(s.host("package.exe")) == expected) << "the hosts wrote different packages";
}

// Every kind of package exe makes, by both hosts from the same inputs at the
// same SOURCE_DATE_EPOCH: the same bytes.
TEST_F(SamePackages, ExeIsTheSameBytesOnBothHosts) {
    const SharedFolder& s = *shared_;
    const std::vector<std::string> library = {"@app.dll", "@app"};
    const std::vector<std::string> run = {"--run", "bin\\echo.exe", "@run-app", "--console"};
    const std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {"program library", {library, {}}},
        {"identity options",
         {library,
          {"--app-version", "2.3.1.7", "--description", "Café Manager — 日本語", "--company", "Café Zéro Ltd",
           "--copyright", "© 2026 Café Zéro Ltd", "--assembly", "Cafe.Manager"}}},
        {"console", {library, {"--console"}}},
        {"extract once", {library, {"--extract-once"}}},
        {"icon from a PNG", {library, {"--icon", "@icon.png"}}},
        {"icon from an .ico", {library, {"--icon", "@icon.ico"}}},
        {"run, console", {run, {}}},
        {"run, extract once", {run, {"--extract-once"}}},
    };
    for (const auto& [label, parts] : cases) {
        SCOPED_TRACE(label);
        std::vector<std::string> arguments = {"exe"};
        arguments.insert(arguments.end(), parts.first.begin(), parts.first.end());
        arguments.insert(arguments.end(), {"-o", "@package.exe", "--product", "Café Manager", "--level", "3", "-q"});
        arguments.insert(arguments.end(), parts.second.begin(), parts.second.end());
        const auto [on_linux, on_windows] = for_both_hosts(s, arguments);
        ASSERT_NO_FATAL_FAILURE(expect_the_same_package(s, on_linux, on_windows));
    }
    // The last one, made on Windows, runs the program with the user's arguments.
    const RunResult started = run_program({inputs.wine_run, s.host("package.exe"), "two words", ""});
    EXPECT_EQ(started.exit_status, 0) << started.err;
    EXPECT_NE(started.out.find("=00740077006f00200077006f007200640073\r\n=\r\n"), std::string::npos) << started.out;
    fs::remove(s.host("package.exe"));
}

// inspect's report is the same text on both hosts but for the first line,
// which names the file as the user gave it; so is its report of a cut file.
TEST_F(SamePackages, InspectReportsTheSame) {
    const SharedFolder& s = *shared_;
    ASSERT_EQ(run_packer({"data", s.host("app.dll"), s.host("app"), "-o", s.host("whole.bin"), "--level", "3",
                          "--frame-size", "1"}).exit_status, 0);
    const std::string whole = read_file(s.host("whole.bin"));
    write_file(s.host("cut.bin"), whole.substr(0, whole.size() / 2));
    const auto after_first_line = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
    for (const auto& [name, status] : {std::pair{"whole.bin", 0}, std::pair{"cut.bin", 1}}) {
        SCOPED_TRACE(name);
        const RunResult on_linux = run_packer({"inspect", s.host(name)});
        const RunResult on_windows = run_windows_packer({"inspect", s.windows(name)});
        EXPECT_EQ(on_linux.exit_status, status) << on_linux.err;
        EXPECT_EQ(on_windows.exit_status, status) << on_windows.err;
        EXPECT_EQ(after_first_line(on_windows.out), after_first_line(on_linux.out));
        const std::string named = std::string("'").append(s.windows(name)).append("':");
        EXPECT_TRUE(on_windows.out.starts_with(named)) << on_windows.out;
        EXPECT_NE(on_linux.out.find("'Café\\日本語\\genome.txt'"), std::string::npos) << on_linux.out;
    }
}

// An .ico holding one 256 × 256 PNG.
std::string ico_with_png(const std::string& png) {
    std::string ico("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0", 14);
    for (const std::uint32_t value : {static_cast<std::uint32_t>(png.size()), 22u}) {
        for (int i = 0; i < 4; ++i) ico.push_back(static_cast<char>(value >> (8 * i)));
    }
    return ico + png;
}

// Icons scale and convert to the same bytes: the PNG decoder and the scaler
// are compiled into both packers from the same sources.
TEST(SameIcons, EveryKindOfPictureGivesTheSameIcon) {
    SharedFolder s;
    const PixelFunction colourful = [](std::uint32_t x, std::uint32_t y) {
        return Rgba{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3), static_cast<std::uint8_t>(x ^ y),
                    static_cast<std::uint8_t>(x < y ? 0 : 255 - (x + y) % 256)};
    };
    const PixelFunction grey = [](std::uint32_t x, std::uint32_t) {
        const auto v = static_cast<std::uint8_t>(x * 5);
        return Rgba{v, v, v, 255};
    };
    const std::map<std::string, std::string> pictures = {
        {"256 RGBA.png", png_bytes({}, colourful)},
        {"100 RGBA scaled up.png", png_bytes({.width = 100, .height = 100}, colourful)},
        {"1000 grey interlaced scaled down.png",
         png_bytes({.width = 1000, .height = 1000, .colour_type = 0, .interlaced = true}, grey)},
        {"300 RGBA 16-bit.png", png_bytes({.width = 300, .height = 300, .bit_depth = 16}, colourful)},
        {"in an icon file.ico", ico_with_png(png_bytes({}, colourful))},
    };
    for (const auto& [name, bytes] : pictures) {
        SCOPED_TRACE(name);
        write_file(s.host(name), bytes);
        const RunResult on_linux = run_packer({"icon", s.host(name), "-o", s.host("linux.ico")});
        const RunResult on_windows = run_windows_packer({"icon", s.windows(name), "-o", s.windows("windows.ico")});
        ASSERT_EQ(on_linux.exit_status, 0) << on_linux.err;
        ASSERT_EQ(on_windows.exit_status, 0) << on_windows.err;
        EXPECT_TRUE(read_file(s.host("linux.ico")) == read_file(s.host("windows.ico")));
    }
}

// Refused input, usage errors and outputs that cannot be written: the same
// status on both hosts, and the same reason.
TEST(SameRefusals, BothHostsRefuseTheSameWay) {
    SharedFolder s;
    fs::copy_file(inputs.library, s.host("app.dll"));
    write_file(s.host("app/readme.txt"), "hello");
    write_file(s.host("cases/Readme.txt"), "one");
    write_file(s.host("cases/README.txt"), "two");
    write_file(s.host("devices/con.txt"), "a device name");
    write_file(s.host("text.dll"), "not a program library");
    write_file(s.host("narrow.png"), png_bytes({.width = 20, .height = 10}, [](auto, auto) { return Rgba{1, 2, 3, 255}; }));
    struct Refusal {
        std::vector<std::string> arguments;  // with "@" before a path in the shared folder
        int status;
        std::string reason;
    };
    const Refusal refusals[] = {
        {{"data", "@missing.dll", "-o", "@out.bin"}, 1, "does not exist"},
        {{"data", "@text.dll", "-o", "@out.bin"}, 1, "text.dll"},
        {{"data", "@app.dll", "@cases", "-o", "@out.bin"}, 1, "differ only in letter case"},
        {{"data", "@app.dll", "@devices", "-o", "@out.bin"}, 1, "is a device name reserved by Windows"},
        {{"data", "@app.dll", "@app", "-o", "@app/out.bin"}, 2, "lies inside the folder being packed"},
        {{"data", "@app.dll", "@app", "-o", "@app.dll"}, 2, "writing it would destroy an input"},
        {{"data", "@app.dll", "-o", "@out.bin", "--level", "23"}, 2, "--level needs a whole number from 1 to"},
        {{"data", "@app.dll", "-o", "@out.bin", "--fast"}, 2, "unknown option '--fast' for data"},
        {{"data", "@app.dll", "-o", "@no such folder/out.bin"}, 3, "no such folder' does not exist"},
        {{"icon", "@narrow.png", "-o", "@out.ico"}, 1, "an icon must be square"},
        {{"inspect", "@text.dll"}, 1, ""},
    };
    for (const Refusal& refusal : refusals) {
        const auto [on_linux_arguments, on_windows_arguments] = for_both_hosts(s, refusal.arguments);
        SCOPED_TRACE(on_windows_arguments[1]);
        const RunResult on_linux = run_packer(on_linux_arguments);
        const RunResult on_windows = run_windows_packer(on_windows_arguments);
        EXPECT_EQ(on_linux.exit_status, refusal.status) << on_linux.err;
        EXPECT_EQ(on_windows.exit_status, refusal.status) << on_windows.err;
        EXPECT_NE(on_linux.err.find(refusal.reason), std::string::npos) << on_linux.err;
        EXPECT_NE(on_windows.err.find(refusal.reason), std::string::npos) << on_windows.err;
        EXPECT_FALSE(fs::exists(s.host("out.bin")) || fs::exists(s.host("app/out.bin")) || fs::exists(s.host("out.ico")));
    }
}

// A read-only output stays as it is. On Windows that is the read-only
// attribute (which Wine 8.0 shows for a file without write permission), for
// every user; on Linux the file's permissions, which the superuser may
// override, as cp(1) does.
TEST(ReadOnlyOutput, RefusedByTheAttributeOnWindowsAndThePermissionsOnLinux) {
    SharedFolder s;
    fs::copy_file(inputs.library, s.host("app.dll"));
    write_file(s.host("out.bin"), "previous");
    fs::permissions(s.host("out.bin"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto [on_linux, on_windows] = for_both_hosts(s, {"data", "@app.dll", "-o", "@out.bin", "--level", "1"});
    const RunResult windows = run_windows_packer(on_windows);
    EXPECT_EQ(windows.exit_status, 3) << windows.err;
    EXPECT_NE(windows.err.find("error: '" + s.windows("out.bin") + "' is read-only, so it is not replaced"),
              std::string::npos) << windows.err;
    const bool root = geteuid() == 0;
    const RunResult linux_user = run_packer(on_linux, root ? "setpriv --bounding-set=-dac_override,-dac_read_search" : "");
    EXPECT_EQ(linux_user.exit_status, 3) << linux_user.err;
    EXPECT_NE(linux_user.err.find("error: '" + s.host("out.bin").string() + "' is read-only"), std::string::npos)
        << linux_user.err;
    EXPECT_EQ(read_file(s.host("out.bin")), "previous");
    EXPECT_EQ(files_under(s.host()).size(), 2u) << "a temporary file was left";
    if (root) {
        const RunResult linux_root = run_packer(on_linux);
        EXPECT_EQ(linux_root.exit_status, 0) << linux_root.err;
        EXPECT_NE(read_file(s.host("out.bin")), "previous");
    }
}

// A program that needs the MinGW-w64 runtime DLLs: both packers name the
// three of them at once, each with the folder it lies in, in the host's own
// spelling; with --add-found-dlls they pack them, the same bytes, and the
// package starts.
TEST(FoundDlls, BothHostsFindTheRuntimeInOnePassAndThePackageStarts) {
    SharedFolder s;
    fs::create_directories(s.host("app"));
    fs::copy_file(inputs.runtime_user, s.host("app/tool.exe"));
    const std::vector<std::string> arguments = {"exe", "--run", "tool.exe", "@app", "-o", "@package.exe", "--product",
                                                "Found", "--console", "--level", "1"};
    auto [on_linux, on_windows] = for_both_hosts(s, arguments);
    on_linux.insert(on_linux.end(), {"--dll-path", inputs.gcc_runtime, "--dll-path", inputs.pthread_runtime});
    on_windows.insert(on_windows.end(),
                      {"--dll-path", on_drive_z(inputs.gcc_runtime), "--dll-path", on_drive_z(inputs.pthread_runtime)});
    const auto found = [](const std::string& program, const std::string& gcc, const std::string& pthread,
                          const std::string& separator) {
        return std::vector<std::string>{
            "error: 3 DLLs or functions",
            program + " and '" + gcc + separator + "libstdc++-6.dll' import 'libgcc_s_seh-1.dll', which the package "
                "lacks: found in '" + gcc + "'",
            program + " imports 'libstdc++-6.dll', which the package lacks: found in '" + gcc + "'",
            "import 'libwinpthread-1.dll', which the package lacks: found in '" + pthread + "'",
            "--add-found-dlls adds the 3 DLLs found"};
    };
    const RunResult linux_refused = run_packer(on_linux);
    EXPECT_EQ(linux_refused.exit_status, 1) << linux_refused.err;
    for (const std::string& part : found("'" + s.host("app/tool.exe").string() + "'", inputs.gcc_runtime,
                                         inputs.pthread_runtime, "/")) {
        EXPECT_NE(linux_refused.err.find(part), std::string::npos) << part << " missing in:\n" << linux_refused.err;
    }
    const RunResult windows_refused = run_windows_packer(on_windows);
    EXPECT_EQ(windows_refused.exit_status, 1) << windows_refused.err;
    // The program as the folder and its entry name make it: "C:\...\app\tool.exe".
    for (const std::string& part : found("'" + s.windows("app") + "\\tool.exe'", on_drive_z(inputs.gcc_runtime),
                                         on_drive_z(inputs.pthread_runtime), "\\")) {
        EXPECT_NE(windows_refused.err.find(part), std::string::npos) << part << " missing in:\n" << windows_refused.err;
    }

    on_linux.push_back("--add-found-dlls");
    on_windows.push_back("--add-found-dlls");
    ASSERT_NO_FATAL_FAILURE(expect_the_same_package(s, on_linux, on_windows));
    EXPECT_EQ(files_under(s.host("app")), std::vector<std::string>{s.host("app/tool.exe").string()});

    const RunResult started = run_program({inputs.wine_run, s.host("package.exe"), "one", "two"});
    EXPECT_EQ(started.exit_status, 42) << started.err;
    EXPECT_NE(started.out.find("runtime DLLs loaded, 2 arguments"), std::string::npos) << started.out;
}

// zorvex-pack.exe unzipped, and its bin folder moved away from lib: the
// message says, in Windows' spelling, where the kit was looked for.
TEST(WindowsKit, MissingBesideThePackerSaysToKeepBinAndLibTogether) {
    SharedFolder s;
    fs::copy_file(inputs.library, s.host("app.dll"));
    fs::create_directories(s.host("moved/bin"));
    fs::copy_file(inputs.windows_packer, s.host("moved/bin/zorvex-pack.exe"));
    const RunResult result = run_program({inputs.wine_run, s.host("moved/bin/zorvex-pack.exe"), "exe",
                                          s.windows("app.dll"), "-o", s.windows("app.exe"), "--product", "X"},
                                         std::string("env -u ZORVEX_KIT ") + utf8_locale);
    EXPECT_EQ(result.exit_status, 5) << result.err;
    EXPECT_NE(result.err.find("error: launcher kit '" + s.windows("moved/lib/zorvex") + "' not found: zorvex-pack looks "
                              "for it in '..\\lib\\zorvex' from its own folder '" + s.windows("moved/bin") +
                              "': keep the folders bin and lib of the unzipped (or installed) zorvex-pack together"),
              std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(s.host("app.exe")));
}

TEST(SameCommandLine, HelpAndVersionAreTheSameText) {
    for (const char* request : {"--help", "--version"}) {
        const RunResult on_linux = run_packer({request});
        const RunResult on_windows = run_windows_packer({request});
        EXPECT_EQ(on_windows.exit_status, 0) << on_windows.err;
        EXPECT_EQ(on_windows.out, on_linux.out);
    }
}

bool wait_for(const std::function<bool()>& ready) {
    for (int i = 0; i < 1200; ++i) {
        if (ready()) return true;
        usleep(50 * 1000);
    }
    return false;
}

// Ctrl+C typed into the terminal the packer runs in, as a Windows user
// stops it: Wine 8.0's console turns it into a CTRL_C_EVENT. The temporary
// output is removed and an earlier output stays as it was.
TEST(WindowsInterrupt, CtrlCLeavesNothingBehind) {
    SharedFolder s;
    fs::copy_file(inputs.library, s.host("app.dll"));
    write_file(s.host("app/genome.txt"), letters(16 << 20, 11));
    write_file(s.host("out/previous.bin"), "an earlier output");
    const std::string program = std::string(utf8_locale) + " " + inputs.wine_run.string() + " '" +
                                inputs.windows_packer.string() + "' data '" +
                                s.windows("app.dll") + "' '" + s.windows("app") + "' -o '" + s.windows("out/previous.bin") +
                                "' --threads 1 --frame-size 1";
    FILE* keyboard = start_in_terminal(program, s.host("terminal"));
    ASSERT_NE(keyboard, nullptr);
    // Frames are reaching the temporary output; 16 MiB at level 19 take seconds more.
    const auto temporary_output_filling = [&] {
        for (const auto& entry : fs::directory_iterator(s.host("out"))) {
            std::error_code error;
            if (entry.path().extension() == ".tmp" && fs::file_size(entry.path(), error) > 0 && !error) return true;
        }
        return false;
    };
    // Wine 8.0's TEMP is C:\users\NAME\Temp.
    const fs::path temp = s.host().parent_path() / "users" / getpwuid(getuid())->pw_name / "Temp";
    ASSERT_TRUE(fs::is_directory(temp)) << temp;
    // The packer's own names there; the launcher tests running beside this one make others.
    const auto packer_files_in_temp = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(temp)) {
            if (entry.path().filename().string().starts_with("zorvex")) found.push_back(entry.path().string());
        }
        return found;
    };
    const std::vector<std::string> temp_before = packer_files_in_temp();
    const bool writing = wait_for(temporary_output_filling);
    std::fputc('\x03', keyboard);
    std::fflush(keyboard);
    const int status = pclose(keyboard);
    const std::string terminal = read_file(s.host("terminal"));

    ASSERT_TRUE(writing) << terminal;
    ASSERT_TRUE(WIFEXITED(status)) << terminal;
    // STATUS_CONTROL_C_EXIT, of which a Linux parent sees the low byte.
    EXPECT_EQ(WEXITSTATUS(status), 0xC000013A & 0xFF) << terminal;
    EXPECT_NE(terminal.find("interrupted by Ctrl+C; removed everything this run had made"), std::string::npos) << terminal;
    EXPECT_EQ(files_under(s.host("out")), std::vector<std::string>{s.host("out/previous.bin").string()});
    EXPECT_EQ(read_file(s.host("out/previous.bin")), "an earlier output");
    EXPECT_EQ(packer_files_in_temp(), temp_before) << "the run left something in TEMP";
}

// Signing on a Windows host. Debian has no Windows build of osslsigncode, so
// a stand-in takes its place on PATH (Wine adds WINEPATH to it).
class WindowsSigning : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(inputs.library, s_.host("app.dll"));
        write_file(s_.host("app/readme.txt"), "hello");
        write_file(s_.host("cert.p12"), "the stand-in does not read it");
        fs::create_directories(s_.host("tools"));
        fs::copy_file(inputs.fake_signer, s_.host("tools/osslsigncode.exe"));
    }

    std::vector<std::string> exe() const {
        return {inputs.windows_packer, "exe", s_.windows("app.dll"), s_.windows("app"), "-o", s_.windows("out/signed.exe"),
                "--product", "Signed", "--level", "1", "--sign-pkcs12", s_.windows("cert.p12"), "--sign-password-env",
                "ZORVEX_TEST_SIGNING_PASSWORD"};
    }
    std::string environment(const std::string& mode) const {
        return "env WINEPATH='" + s_.windows("tools") + "' ZORVEX_TEST_SIGNER=" + mode + " ZORVEX_TEST_SIGNER_RECORD='" +
               s_.windows("record") + "' ZORVEX_TEST_SIGNING_PASSWORD='" + password_ + "'";
    }
    // The stand-in's heartbeat: whether it still adds to RECORD.beat.
    bool signer_lives() const {
        const auto size = [&] { return read_file(s_.host("record.beat")).size(); };
        const std::size_t before = size();
        usleep(1000 * 1000);
        return size() != before;
    }

    SharedFolder s_;
    const std::string password_ = "corrèct horse";
};

TEST_F(WindowsSigning, WithoutOsslsigncodeSaysHowToSignAfterwards) {
    fs::create_directories(s_.host("out"));
    std::vector<std::string> command = exe();
    command.erase(command.begin());
    const RunResult refused = run_windows_packer(command, "env ZORVEX_TEST_SIGNING_PASSWORD=x");
    EXPECT_EQ(refused.exit_status, 5) << refused.err;
    EXPECT_NE(refused.err.find("osslsigncode not found on PATH"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("signtool sign /fd SHA256"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(s_.host("out/signed.exe")));
}

// The password reaches the tool on its standard input, and the package is
// what the tool wrote.
TEST_F(WindowsSigning, ThePasswordArrivesThroughAPipe) {
    fs::create_directories(s_.host("out"));
    std::vector<std::string> command = exe();
    command.erase(command.begin());
    const RunResult result = run_windows_packer(command, environment("sign"));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string record = read_file(s_.host("record"));
    EXPECT_NE(record.find("readpass -\n"), std::string::npos) << record;
    EXPECT_NE(record.find("password arrived"), std::string::npos) << record;
    const std::string package = read_file(s_.host("out/signed.exe"));
    EXPECT_NE(package.find("signed by the stand-in at ", package.size() - 64), std::string::npos);
}

// --sign-contents on Windows: every program and DLL goes through the tool
// (several at once) before compression, and with SOURCE_DATE_EPOCH each is
// signed at that time, so two runs make the same package.
TEST_F(WindowsSigning, SignedContentsAreTheSameOnEveryRun) {
    fs::create_directories(s_.host("out"));
    write_file(s_.host("app/bin/helper.dll"), read_file(inputs.library));
    write_file(s_.host("app/bin/data.dll"), "data under a DLL's name");
    std::vector<std::string> command = exe();
    command.erase(command.begin());
    command.push_back("--sign-contents");
    std::string first;
    for (const char* name : {"first", "second"}) {
        const RunResult result = run_windows_packer(command, environment("sign") + " SOURCE_DATE_EPOCH=1700000000");
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const std::string package = read_file(s_.host("out/signed.exe"));
        if (first.empty()) first = package;
        else EXPECT_TRUE(package == first) << "the second run made another package";
        fs::rename(s_.host("out/signed.exe"), s_.host(std::string("out/") + name + ".exe"));
    }
    const PeFile pe(first.substr(0, first.rfind("signed by the stand-in at ")));
    std::string attached;
    for (const PeResource& resource : pe.resources()) {
        if (resource.type == 10 && resource.id == 27) attached = resource.data;
    }
    std::map<std::string, std::string> files;
    for (const UnpackedEntry& entry : unpack_attached(attached, false)) files[entry.name] = entry.content;
    const std::string mark = "signed by the stand-in at 1700000000";
    EXPECT_EQ(files.at("app.dll"), read_file(inputs.library) + mark);
    EXPECT_EQ(files.at("bin\\helper.dll"), read_file(inputs.library) + mark);
    EXPECT_EQ(files.at("bin\\data.dll"), "data under a DLL's name");
    EXPECT_EQ(files.at("readme.txt"), "hello");
    EXPECT_TRUE(first.ends_with(mark)) << "the package itself";
}

// Killed, the packer takes the tool with it: the job object ends it.
TEST_F(WindowsSigning, KilledPackerEndsTheTool) {
    fs::create_directories(s_.host("out"));
    std::vector<std::string> command = {inputs.wine_run};
    const std::vector<std::string> packer = exe();
    command.insert(command.end(), packer.begin(), packer.end());
    std::vector<std::string> variables = {"LC_ALL=C.UTF-8", "WINEPATH=" + s_.windows("tools"), "ZORVEX_TEST_SIGNER=wait",
                                          "ZORVEX_TEST_SIGNER_RECORD=" + s_.windows("record"),
                                          "ZORVEX_TEST_SIGNING_PASSWORD=" + password_};
    const StartedProgram run = start_program(command, variables, s_.host("err"));
    ASSERT_TRUE(wait_for([&] { return fs::exists(s_.host("record.beat")) || !is_running(run.process); }))
        << read_file(s_.host("err"));
    ASSERT_TRUE(signer_lives()) << read_file(s_.host("err"));
    kill(run.process, SIGKILL);
    run.wait();
    usleep(500 * 1000);
    EXPECT_FALSE(signer_lives()) << "osslsigncode outlived the packer";
}

// Ctrl+C while the tool runs: the tool ends, the work directory and the
// temporary output go.
TEST_F(WindowsSigning, CtrlCWhileSigningEndsTheToolAndLeavesNothing) {
    fs::create_directories(s_.host("out"));
    std::string program = environment("wait") + " " + utf8_locale + " " + inputs.wine_run.string();
    for (const std::string& argument : exe()) program += " '" + argument + "'";
    FILE* keyboard = start_in_terminal(program, s_.host("terminal"));
    ASSERT_NE(keyboard, nullptr);
    const bool signing = wait_for([&] { return fs::exists(s_.host("record.beat")); });
    std::fputc('\x03', keyboard);
    std::fflush(keyboard);
    const int status = pclose(keyboard);
    const std::string terminal = read_file(s_.host("terminal"));
    ASSERT_TRUE(signing) << terminal;
    EXPECT_EQ(WEXITSTATUS(status), 0xC000013A & 0xFF) << terminal;
    EXPECT_FALSE(signer_lives()) << "osslsigncode outlived the packer";
    const std::string record = read_file(s_.host("record"));
    const std::size_t at = record.find("in C:\\");
    ASSERT_NE(at, std::string::npos) << record;
    std::string work = record.substr(at + 6, record.find('\n', at) - at - 6);
    std::replace(work.begin(), work.end(), '\\', '/');
    // The first signing is the trial, in a folder of the work directory: the
    // work directory is the path up to its zorvex-exe-N component.
    work = work.substr(0, work.find('/', work.find("zorvex-exe-")));
    const fs::path work_directory = s_.host().parent_path() / fs::path(work);
    EXPECT_TRUE(work_directory.filename().string().starts_with("zorvex-exe-")) << work_directory;
    EXPECT_FALSE(fs::exists(work_directory)) << "the work directory outlived the interrupt";
    EXPECT_EQ(files_under(s_.host("out")), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorvex::testing

int main(int argc, char** argv) {
    using zorvex::testing::inputs;
    ::testing::InitGoogleTest(&argc, argv);
    const std::map<std::string, std::filesystem::path*> options = {
        {"--windows-packer", &inputs.windows_packer}, {"--wine-run", &inputs.wine_run}, {"--library", &inputs.library},
        {"--program", &inputs.program},  {"--fake-signer", &inputs.fake_signer},
        {"--runtime-user", &inputs.runtime_user}, {"--gcc-runtime", &inputs.gcc_runtime},
        {"--pthread-runtime", &inputs.pthread_runtime}};
    if (!zorvex::testing::take_path_options(argc, argv, options)) return 2;
    // A terminal session that ends early must fail its test, not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
