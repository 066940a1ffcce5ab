// The kit's templates filled in for one application: each text written in
// the syntax of the file it lands in.
#pragma once

#include <string>

#include "input/application_identity.h"
#include "kit/launcher_kit.h"

namespace zorvex {

// Names of the files the resource script takes in, relative to where it is compiled.
struct ResourceFiles {
    std::string manifest;
    std::string icon;
    std::string attached_data;
};

// Where the launcher unpacks: a spec and whether it names one folder per
// build that later starts run from, or a fresh folder for each run.
struct TargetSettings {
    std::string spec;
    bool extract_once = false;
    bool parent_starts_program = false;  // an `exe --run` build that starts no child copy
};

struct LauncherSources {
    std::string resource_script;  // launcher.rc
    std::string manifest;         // one line, no trailing newline
    std::string build_constants;  // build_constants.cpp
};

// Throws ToolchainError when a template cannot be read or uses a placeholder
// this packer does not fill (a kit from another build).
LauncherSources launcher_sources(const LauncherKit& kit, const ApplicationIdentity& identity,
                                 const ResourceFiles& files, const TargetSettings& target);

// `utf8` as a resource-script wide string, L"...": printable ASCII as it
// stands, everything else (quotes, backslashes, other scripts) as \xHHHH.
std::string resource_script_string(std::string_view utf8);

// `utf8` as the inside of a C++ wide literal: printable ASCII as it stands
// (" and \ after a backslash), everything else as \uHHHH or \UHHHHHHHH.
std::string cpp_wide_literal_body(std::string_view utf8);

}  // namespace zorvex
