// The version information Windows shows in a file's properties and Task
// Manager (VS_VERSIONINFO), built from the application's identity.
#pragma once

#include <string>

#include "input/application_identity.h"

namespace zorvex {

// The fixed part (file and product version, an application for Windows),
// then one string table, language neutral in UTF-16 ("000004b0"):
// ProductName, ProductVersion, FileVersion, OriginalFilename, InternalName,
// FileDescription, and CompanyName and LegalCopyright when given; then the
// translation (language 0, code page 1200).
std::string version_resource(const ApplicationIdentity& identity);

}  // namespace zorvex
