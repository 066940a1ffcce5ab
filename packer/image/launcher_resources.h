// The resources a launcher carries besides its attached data: its icon, the
// version information and the manifest, in the order of their types.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/resource_section.h"
#include "input/application_identity.h"

namespace zorvex {

// `icon_file` is what launcher_icon() makes: an .ico of one image, which
// becomes icon 1 and icon group 1; without it the launcher has no icon.
std::vector<Resource> launcher_resources(const std::optional<std::string>& icon_file,
                                         const ApplicationIdentity& identity);

}  // namespace zorvex
