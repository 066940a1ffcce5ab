// The launcher kit that `exe` takes its launcher images from, and running a
// helper tool (osslsigncode); each missing piece is reported.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvex {

// The kit is missing, damaged or from another build, or a tool is missing or failed.
struct ToolchainError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
inline constexpr int exit_toolchain_error = 5;

inline constexpr const char* kit_environment_variable = "ZORVEX_KIT";

enum class Subsystem { window, console };

// What the Windows build leaves in build/lib/zorvex: the launcher images
// that zorvex-pack copies and fills, the default icon and the runner.
struct LauncherKit {
    std::filesystem::path directory;
    std::filesystem::path window_image;    // launcher-window.exe: wWinMain, the GUI subsystem
    std::filesystem::path console_image;   // launcher-console.exe: wmain, the console subsystem
    std::filesystem::path default_icon;    // default-icon.png
    std::filesystem::path runner_library;  // zorvex-run.dll, needed by --run only

    const std::filesystem::path& image(Subsystem subsystem) const {
        return subsystem == Subsystem::console ? console_image : window_image;
    }
};

// The kit in `kit_option`, else in $ZORVEX_KIT, else beside the program at
// <dir of zorvex-pack>/../lib/zorvex. Throws ToolchainError naming the
// directory and the first file it lacks.
LauncherKit find_launcher_kit(const std::optional<std::filesystem::path>& kit_option);

// The first executable `name` in the directories of PATH, as an absolute path.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

// Runs `arguments` (the program first) in `working_directory`, with its
// output collected; throws ToolchainError with that output when it fails.
void run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& working_directory);

}  // namespace zorvex
