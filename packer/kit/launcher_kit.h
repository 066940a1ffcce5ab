// The prebuilt launcher kit that `exe` links against, the mingw-w64 tools
// that do the linking, and running them; each missing piece is reported.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "platform/tool_process.h"

namespace zorvex {

inline constexpr const char* kit_environment_variable = "ZORVEX_KIT";

struct LauncherKit {
    std::filesystem::path directory;
    std::filesystem::path core_library;       // liblauncher_core.a: the launch sequence
    std::filesystem::path decoder_library;    // libzstd_decoder.a
    std::filesystem::path entry_object;       // launcher_entry.obj: wWinMain
    std::filesystem::path console_entry_object;  // launcher_console_entry.obj: wmain
    std::filesystem::path include_directory;  // for resources/build_constants.h
    std::filesystem::path resource_template;  // launcher.rc.in
    std::filesystem::path manifest_template;  // manifest.xml.in
    std::filesystem::path constants_template; // build_constants.cpp.in
    std::filesystem::path default_icon;       // default-icon.png
    std::filesystem::path runner_library;     // zorvex-run.dll, needed by --run only
    std::vector<std::string> compile_options; // for the build-constants file
    std::vector<std::string> link_options;    // image settings and system libraries, after the inputs
};

enum class Subsystem { window, console };

// What a launcher for `subsystem` is linked with beyond the kit's common
// options: its entry object and the compiler driver's subsystem option.
struct SubsystemLink {
    std::filesystem::path entry_object;
    std::string driver_option;
};
SubsystemLink subsystem_link(const LauncherKit& kit, Subsystem subsystem);

// The kit in `kit_option`, else in $ZORVEX_KIT, else beside the program at
// <dir of zorvex-pack>/../lib/zorvex. Throws ToolchainError naming the
// directory and the first file it lacks.
LauncherKit find_launcher_kit(const std::optional<std::filesystem::path>& kit_option);

struct CrossTools {
    std::filesystem::path windres;
    std::filesystem::path compiler;
};

// x86_64-w64-mingw32-windres and x86_64-w64-mingw32-g++-posix from PATH;
// throws ToolchainError naming the missing one and its Debian package.
CrossTools find_cross_tools();

}  // namespace zorvex
