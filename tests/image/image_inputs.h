// The Windows build outputs the image tests work on, given on the command
// line (see main in image_test.cpp).
#pragma once

#include <filesystem>
#include <string>

namespace zorvex::testing {

struct ImageInputs {
    std::filesystem::path library;       // a program library exporting run_code
    std::filesystem::path launcher;      // build/bin/launcher.exe
    std::filesystem::path default_icon;  // the PNG that launcher.exe's icon comes from
    std::filesystem::path wine_run;      // scripts/wine-run
    std::filesystem::path linked_by_ld;  // a DLL with the image checksum ld wrote
    std::filesystem::path shown_program; // a window program that reports what it sees
    std::filesystem::path plug;          // a DLL for it to load
};
extern ImageInputs inputs;

// The host path of a C: path in the Wine prefix that scripts/wine-run uses.
std::filesystem::path host_path(std::string windows);

}  // namespace zorvex::testing
