// The space a start needs before it writes anything: the entry table's files
// against what the target's volume has free for this user.
#include "payload/entry_table.h"
#include "paths/paths.h"

namespace {

// Each file takes whole clusters, and a record in the volume's file table
// with its name in its folder (an NTFS file record is 1 KiB). On top, room
// for the folders, the run lock and a manifest, and so that the start does
// not leave the volume without a byte free for the application's own first
// writes (settings, logs) and everyone else's.
constexpr uint64_t per_file_margin = 1024;
constexpr uint64_t fixed_margin = 1 << 20;
// NTFS's cluster on every volume above 512 MiB, where the volume tells none.
constexpr uint64_t usual_cluster_size = 4096;

struct volume_space {
    uint64_t free;  // to this user: quotas count
    uint64_t cluster;
};

// The target's folder may not exist yet: the nearest folder above it that
// can be asked tells its volume. False when none can.
bool query_volume(volume_space& space)
{
    wchar_t folder[path_capacity];
    text_copy(folder, target_directory);
    wchar_t long_form[long_path_capacity];
    for (;;) {
        text_append(folder, L"\\");
        long_path_form(long_form, folder);
        ULARGE_INTEGER free_to_caller;
        if (GetDiskFreeSpaceExW(long_form, &free_to_caller, nullptr, nullptr)) {
            DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
            space.free = free_to_caller.QuadPart;
            space.cluster = GetDiskFreeSpaceW(long_form, &sectors_per_cluster, &bytes_per_sector,
                                              &free_clusters, &clusters)
                                    && sectors_per_cluster != 0 && bytes_per_sector != 0
                                ? uint64_t{sectors_per_cluster} * bytes_per_sector
                                : usual_cluster_size;
            return true;
        }
        folder[text_length(folder) - 1] = L'\0';
        if (!text_cut_at_last_backslash(folder))
            return false;
    }
}

// The entry's path under the target directory, for `wanted`.
const wchar_t* record_path(uint32_t index, std::span<wchar_t> path)
{
    wchar_t name[name_capacity];
    text_copy(path, target_directory);
    text_append(path, L"\\");
    text_append(path, record_name(index, name));
    return path.data();
}

// Sizes come from the table, which bounds them only by the stream's length.
uint64_t saturating_add(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

void check_free_space(entry_wanted_function wanted)
{
    if (!entry_table_loaded())
        return;
    volume_space space = {0, usual_cluster_size};
    bool known = query_volume(space);
    uint64_t content = 0, needed = fixed_margin;
    wchar_t path[path_capacity];
    for (uint32_t i = 0; i < table.entry_count; ++i) {
        uint64_t size = table.records[i].size;
        if (wanted != nullptr && !wanted(record_path(i, path), size))
            continue;
        content += size;
        uint64_t rounded = saturating_add(size, (space.cluster - size % space.cluster) % space.cluster);
        needed = saturating_add(saturating_add(needed, rounded), per_file_margin);
    }
    set_bytes_to_write(content);
    if (known && needed > space.free)
        report_no_space(target_directory, needed, space.free);
}
