// The resource directory: a table of types, under each a table of ids, under
// each a table of one language, whose entry points at a data entry (RVA,
// size, code page). Tables first, then data entries, then the data.
#include "image/resource_section.h"

#include <algorithm>
#include <map>

#include "base/errors.h"

namespace zorvex {
namespace {

// Builds the start of a resource section in memory: the directory, then the data of each resource
// that is already at hand. All table positions are computed first, so that parents can point to
// children not yet written, and a single pass over the sorted leaves then fills everything in. A
// streamed resource gets its directory entries and address, but its size is left for the caller to
// write at streamed_size_field.
constexpr std::size_t table_header_size = 16;
constexpr std::size_t table_entry_size = 8;
constexpr std::size_t data_entry_size = 16;
constexpr std::uint32_t subdirectory = 0x80000000;
constexpr std::uint16_t language_neutral = 0;

std::size_t table_size(std::size_t entries) { return table_header_size + entries * table_entry_size; }

// A table of id entries at `at`: its header (no flags, time stamp 0, version 0.0).
void put_table(Bytes& out, std::size_t at, std::size_t entries) {
    put_u16(out, at + 14, static_cast<std::uint32_t>(entries));
}

// Entries must be put in ascending id order, as the PE format demands; callers get this by walking
// ordered maps. The target is an offset from the start of the directory, with the top bit set when
// it leads to another table.
void put_entry(Bytes& out, std::size_t table, std::size_t index, std::uint32_t id, std::uint32_t target) {
    const std::size_t at = table + table_header_size + index * table_entry_size;
    put_u32(out, at, id);
    put_u32(out, at + 4, target);
}

}  // namespace

// For two resources of different types the root takes 32 bytes, the type tables start at 32 and
// 56, the language tables at 80, the data entries at 128 and the data at 160. The streamed data
// belongs directly after the returned bytes.
ResourceSectionHead resource_section_head(const std::vector<Resource>& resources, std::optional<ResourceId> streamed,
                                          std::uint32_t section_rva) {
    // Leaves in directory order, each with its data (none for the streamed one).
    std::map<ResourceId, const std::string*> leaves;
    for (const Resource& resource : resources) leaves[resource.id] = &resource.data;
    if (streamed) leaves[*streamed] = nullptr;
    // The map merges equal ids, so a smaller count reveals a duplicate, including one between the
    // streamed resource and the others.
    if (leaves.size() != resources.size() + (streamed ? 1 : 0)) throw InternalError("two resources of the same type and id");
    std::map<std::uint16_t, std::size_t> ids_of_type;
    for (const auto& [id, data] : leaves) ++ids_of_type[id.type];

    const std::size_t root = 0;
    std::size_t at = table_size(ids_of_type.size());
    std::map<std::uint16_t, std::size_t> type_tables;
    for (const auto& [type, count] : ids_of_type) {
        type_tables[type] = at;
        at += table_size(count);
    }
    const std::size_t language_tables = at;
    const std::size_t data_entries = language_tables + leaves.size() * table_size(1);
    const std::size_t directory_size = data_entries + leaves.size() * data_entry_size;

    ResourceSectionHead head;
    Bytes& out = head.bytes;
    out.resize(directory_size);
    put_table(out, root, ids_of_type.size());
    std::size_t type_index = 0;
    for (const auto& [type, count] : ids_of_type) {
        put_table(out, type_tables[type], count);
        put_entry(out, root, type_index++, type, subdirectory | static_cast<std::uint32_t>(type_tables[type]));
    }

    // One running number places both the language table and the data entry of a leaf.
    std::size_t leaf = 0;
    std::map<std::uint16_t, std::size_t> next_in_type;
    for (const auto& [id, data] : leaves) {
        const std::size_t language_table = language_tables + leaf * table_size(1);
        const std::size_t data_entry = data_entries + leaf * data_entry_size;
        put_entry(out, type_tables[id.type], next_in_type[id.type]++, id.id,
                  subdirectory | static_cast<std::uint32_t>(language_table));
        put_table(out, language_table, 1);
        put_entry(out, language_table, 0, language_neutral, static_cast<std::uint32_t>(data_entry));
        put_u32(out, data_entry + 8, launcher_resource_code_page);
        if (data) {
            // Taken before the insert, while the size of out is still the place where this data
            // will begin. With section_rva 0x5000 and 160 bytes so far, that is 0x50A0.
            put_u32(out, data_entry, section_rva + static_cast<std::uint32_t>(out.size()));
            put_u32(out, data_entry + 4, static_cast<std::uint32_t>(data->size()));
            out.insert(out.end(), data->begin(), data->end());
            pad_to(out, 8);
        } else {
            head.streamed_size_field = data_entry + 4;
        }
        ++leaf;
    }
    // Waits until the loop is over, because the streamed leaf may sort before others whose data
    // still has to be appended. The address field lies 4 bytes before the size field.
    if (streamed) put_u32(out, head.streamed_size_field - 4, section_rva + static_cast<std::uint32_t>(out.size()));
    return head;
}

}  // namespace zorvex
