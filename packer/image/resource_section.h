// The resource section of a launcher: the directory (type, id, language),
// its data entries and the resources' data, laid out for the section's RVA.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/little_endian.h"

namespace zorvex {

inline constexpr std::uint16_t resource_type_icon = 3;
inline constexpr std::uint16_t resource_type_rcdata = 10;
inline constexpr std::uint16_t resource_type_group_icon = 14;
inline constexpr std::uint16_t resource_type_version = 16;
inline constexpr std::uint16_t resource_type_manifest = 24;
inline constexpr std::uint32_t launcher_resource_code_page = 1252;

struct ResourceId {
    std::uint16_t type = 0, id = 0;
    auto operator<=>(const ResourceId&) const = default;
};

struct Resource {
    ResourceId id;
    std::string data;
};

struct ResourceSectionHead {
    Bytes bytes;  // ends where the streamed resource's data begins, at a multiple of 8
    std::size_t streamed_size_field = 0;  // offset in `bytes` of its data entry's Size, 0 without one
};

// Every resource in language 0 (neutral) and code page 1252, the directory
// in ascending type and id order. The data of `streamed` comes after all the
// others, last in the section: written later, its size filled in then.
ResourceSectionHead resource_section_head(const std::vector<Resource>& resources, std::optional<ResourceId> streamed,
                                          std::uint32_t section_rva);

}  // namespace zorvex
