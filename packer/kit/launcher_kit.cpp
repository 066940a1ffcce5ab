// Locating the launcher kit and the cross tools.
#include "kit/launcher_kit.h"

#include <fstream>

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

// One option per line; blank lines are ignored.
std::vector<std::string> read_option_lines(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw ToolchainError("the launcher kit's " + quote(path) + " cannot be read");
    std::vector<std::string> options;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) options.push_back(line);
    }
    return options;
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
    kit.core_library = d / "liblauncher_core.a";
    kit.decoder_library = d / "libzstd_decoder.a";
    kit.entry_object = d / "launcher_entry.obj";
    kit.console_entry_object = d / "launcher_console_entry.obj";
    kit.include_directory = d / "include";
    kit.resource_template = d / "launcher.rc.in";
    kit.manifest_template = d / "manifest.xml.in";
    kit.constants_template = d / "build_constants.cpp.in";
    kit.default_icon = d / "default-icon.png";
    kit.runner_library = d / "zorvex-run.dll";
    for (const fs::path& file : {kit.core_library, kit.decoder_library, kit.entry_object, kit.console_entry_object,
                                 kit.include_directory / "resources" / "build_constants.h", kit.resource_template,
                                 kit.manifest_template, kit.constants_template, kit.default_icon,
                                 d / "compile-options.txt", d / "link-options.txt"}) {
        if (!fs::is_regular_file(file)) throw ToolchainError("launcher kit " + quote(d) + " is incomplete: it lacks " + quote(file.filename()));
    }
    kit.compile_options = read_option_lines(d / "compile-options.txt");
    kit.link_options = read_option_lines(d / "link-options.txt");
    return kit;
}

SubsystemLink subsystem_link(const LauncherKit& kit, Subsystem subsystem) {
    if (subsystem == Subsystem::console) return {kit.console_entry_object, "-mconsole"};
    return {kit.entry_object, "-mwindows"};
}

CrossTools find_cross_tools() {
    CrossTools tools;
    const auto require = [](const std::string& name, const char* package) {
        if (auto found = find_program_on_path(name)) return *found;
        throw ToolchainError(name + " not found on PATH; it links the launcher (Debian package " + package + ")");
    };
    tools.windres = require("x86_64-w64-mingw32-windres", "binutils-mingw-w64-x86-64");
    tools.compiler = require("x86_64-w64-mingw32-g++-posix", "g++-mingw-w64-x86-64-posix");
    return tools;
}

}  // namespace zorvex
