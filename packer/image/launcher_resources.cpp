// An .ico of one image split as Windows keeps icons in resources: the image
// alone, and a group naming it by id; then version information and manifest.
#include "image/launcher_resources.h"

#include "base/errors.h"
#include "image/icon.h"
#include "image/manifest.h"
#include "image/version_resource.h"

namespace zorvex {
namespace {

constexpr std::uint16_t icon_id = 1;
constexpr std::size_t icon_directory_bytes = 6;  // reserved, type 1 (icon), count
constexpr std::size_t icon_entry_fields = 12;    // size, colours, planes, bits and byte count, before the offset

// The group: the .ico's directory with the entry's file offset replaced by the icon's id.
std::string icon_group(const std::string& icon_file) {
    std::string group = icon_file.substr(0, icon_directory_bytes + icon_entry_fields);
    group.push_back(static_cast<char>(icon_id & 0xFF));
    group.push_back(static_cast<char>(icon_id >> 8));
    return group;
}

}  // namespace

std::vector<Resource> launcher_resources(const std::optional<std::string>& icon_file,
                                         const ApplicationIdentity& identity) {
    std::vector<Resource> resources;
    if (icon_file) {
        if (icon_file->size() != icon_file_bytes || (*icon_file)[4] != 1) throw InternalError("not an icon of one image");
        resources.push_back({{resource_type_icon, icon_id}, icon_file->substr(icon_header_bytes)});
        resources.push_back({{resource_type_group_icon, 1}, icon_group(*icon_file)});
    }
    resources.push_back({{resource_type_version, 1}, version_resource(identity)});
    resources.push_back({{resource_type_manifest, 1}, launcher_manifest(identity.assembly, identity.version)});
    return resources;
}

}  // namespace zorvex
