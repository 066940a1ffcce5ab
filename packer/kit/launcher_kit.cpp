// Locating the launcher kit.
#include "kit/launcher_kit.h"

#include "base/text.h"
#include "platform/platform.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

fs::path kit_directory(const std::optional<fs::path>& kit_option) {
    if (kit_option) return *kit_option;
    if (const auto variable = environment_variable(kit_environment_variable); variable && !variable->empty()) {
        return path_from_utf8(*variable);
    }
    std::error_code error;
    const fs::path program = running_program_path(error);
    if (error) throw ToolchainError("cannot find the launcher kit: the packer's own path: " + error.message() + "; use --kit DIR");
    return program.parent_path().parent_path() / "lib" / "zorvex";
}

}  // namespace

LauncherKit find_launcher_kit(const std::optional<fs::path>& kit_option) {
    LauncherKit kit;
    kit.directory = kit_directory(kit_option);
    const fs::path& d = kit.directory;
    if (!fs::is_directory(d)) {
        throw ToolchainError("launcher kit " + quote(d) +
                             " not found: build the Windows tree (it installs the kit there), or name it with --kit DIR or " +
                             kit_environment_variable);
    }
    kit.window_image = d / "launcher-window.exe";
    kit.console_image = d / "launcher-console.exe";
    kit.default_icon = d / "default-icon.png";
    kit.runner_library = d / "zorvex-run.dll";
    for (const fs::path& file : {kit.window_image, kit.console_image, kit.default_icon}) {
        if (!fs::is_regular_file(file)) throw ToolchainError("launcher kit " + quote(d) + " is incomplete: it lacks " + quote(file.filename()));
    }
    return kit;
}

}  // namespace zorvex
