// The fake launcher kit: images of the right form, a default icon and a runner.
#include "fake_kit.h"

#include "pe_builder.h"
#include "png_fixture.h"
#include "test_support.h"

namespace zorvex::testing {

void write_fake_kit(const fs::path& kit) {
    write_file(kit / "launcher-window.exe", launcher_image(2));
    write_file(kit / "launcher-console.exe", launcher_image(3));
    write_file(kit / "default-icon.png", png_bytes({}, [](auto, auto) { return Rgba{1, 2, 3, 255}; }));
    write_file(kit / "zorvex-run.dll", valid_library());
}

}  // namespace zorvex::testing
