// Values fixed when a launcher is built for one packaged application.
#pragma once

extern const wchar_t product_text[];
extern const wchar_t version_text[];
// Where the files go; with extract_once, a folder of this build that every
// later start runs from, else a fresh folder for one run.
extern const wchar_t target_spec[];
extern const bool extract_once;
// An `exe --run` build: the parent starts the program that the package names
// in place of a child copy, which would only start it and wait.
extern const bool parent_starts_program;
