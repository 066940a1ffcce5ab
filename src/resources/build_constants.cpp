// The build-constants block of a launcher image, with the values a launcher
// has before zorvex-pack writes an application's over them.
#include "resources/build_constants.h"

#include "resources/build_constants_layout.h"

namespace {

using block = build_constants_layout::block<wchar_t>;

// In the section build_constants_layout::section_name names. zorvex-pack
// writes it after the link, so its values are read at run time only: every
// reader is in another file, where no compiler can fold them.
__attribute__((section(".zorvex"), used)) const block build_constants = {
    "Zorvex build constants",
    build_constants_layout::version,
    sizeof(block),
    false,
    false,
    L"Zorvex",
    L"1.0.0-1.0.0.0",
    L"{TEMP}\\onefile_{PID}_{TIME}",
    false,
};

}  // namespace

const wchar_t* const product_text = build_constants.product_text;
const wchar_t* const version_text = build_constants.version_text;
const wchar_t* const target_spec = build_constants.target_spec;
const bool& extract_once = build_constants.extract_once;
const bool& parent_starts_program = build_constants.parent_starts_program;
const bool& progress_window = build_constants.progress_window;
