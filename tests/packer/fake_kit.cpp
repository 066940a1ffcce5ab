// The fake launcher kit: placeholder files, a default icon and a runner.
#include "fake_kit.h"

#include "pe_builder.h"
#include "png_fixture.h"
#include "test_support.h"

namespace zorvex::testing {

void write_fake_kit(const fs::path& kit) {
    for (const char* name : {"liblauncher_core.a", "libzstd_decoder.a", "launcher_entry.obj",
                             "launcher_console_entry.obj", "launcher.rc.in",
                             "manifest.xml.in", "build_constants.cpp.in", "compile-options.txt", "link-options.txt",
                             "include/resources/build_constants.h"}) {
        write_file(kit / name, "not really\n");
    }
    write_file(kit / "default-icon.png", png_bytes({}, [](auto, auto) { return Rgba{1, 2, 3, 255}; }));
    write_file(kit / "zorvex-run.dll", valid_library());
}

}  // namespace zorvex::testing
