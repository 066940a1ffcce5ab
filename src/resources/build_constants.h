// Values fixed for one packaged application, read at run time from the
// image's build-constants block, which zorvex-pack fills (build_constants.cpp).
#pragma once

extern const wchar_t* const product_text;
extern const wchar_t* const version_text;
// Where the files go; with extract_once, a folder of this build that every
// later start runs from, else a fresh folder for one run.
extern const wchar_t* const target_spec;
extern const bool& extract_once;
// An `exe --run` build: the parent starts the program that the package names
// in place of a child copy, which would only start it and wait.
extern const bool& parent_starts_program;
// A window launcher that shows a progress window when its start is slow
// (launcher/progress_window.cpp).
extern const bool& progress_window;
