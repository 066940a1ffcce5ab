// The import, delay-load and export tables of a PE image: which DLLs and
// functions it takes, and which it offers. All they take is bounded by the file.
#include <algorithm>

#include "base/errors.h"
#include "base/little_endian.h"
#include "image/pe_image.h"

namespace zorvex {
namespace {

// Reads a PE image's import, delay-load and export tables into lists that own their strings. Table
// bytes come through read_table and names through read_name_at, after start_reading_tables has
// begun a reading. The two import walks share that one reading and the cache of name tables in
// thunk_tables_. Each walk goes on to a terminating entry, not to the directory's stated size, so
// entry counts are capped by what the file could hold. ExportTable::find then matches an imported
// function against a DLL's exports.
constexpr std::uint32_t import_descriptor_size = 20;
constexpr std::uint32_t delay_descriptor_size = 32;
constexpr std::uint32_t delay_attribute_rva_based = 1;

bool all_zero(const std::vector<unsigned char>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char byte) { return byte == 0; });
}

}  // namespace

// Turns either kind of import into an index into functions. With ordinal_base 5, ordinal 7 gives
// index 2; an index found by name has no base to subtract. Holes count as missing. The result
// points into functions, so it lasts only while that vector is neither changed nor destroyed.
const ExportTable::Function* ExportTable::find(const ImportedFunction& wanted) const {
    std::uint64_t index = 0;
    if (wanted.name.empty()) {
        // Must come before the unsigned subtraction: ordinal 3 with base 5 would wrap round to
        // 4294967294.
        if (wanted.ordinal < ordinal_base) return nullptr;
        index = wanted.ordinal - ordinal_base;
    } else {
        const auto named = names.find(wanted.name);
        if (named == names.end()) return nullptr;
        index = named->second;
    }
    if (index >= functions.size() || !functions[index].present) return nullptr;
    return &functions[index];
}

std::vector<ImportedDll> PeImage::imported_dlls() {
    start_reading_tables("import tables");
    // Cleared here as well as at the end, because a reading that threw leaves its entries behind,
    // and null ones among them.
    thunk_tables_.clear();
    std::vector<ImportedDll> dlls;
    read_import_directory(dlls);
    read_delay_import_directory(dlls);
    // The lists themselves live on through the shared pointers in dlls.
    thunk_tables_.clear();
    return dlls;
}

// A name table ends with a zero entry; an entry with the top bit set is an
// ordinal, any other the RVA of a hint and a name. Descriptors that point to
// one table get one list, read once.
PeImage::FunctionList PeImage::read_thunks(std::uint32_t rva) {
    // Creates a null entry for a new RVA, which is filled only once the whole table has been read.
    // The reference stays valid because unordered_map never moves its elements.
    FunctionList& known = thunk_tables_[rva];
    if (known) return known;
    const std::uint32_t width = pe32_plus_ ? 8 : 4;
    auto functions = std::make_shared<std::vector<ImportedFunction>>();
    for (std::uint64_t at = rva;; at += width) {
        // The position is 64 bits wide so that running past the 32-bit RVA range is noticed
        // instead of wrapping to 0. With 8-byte entries, a 4096-byte file allows 512 functions
        // before this throws.
        if (at > 0xFFFFFFFF || functions->size() > file_.size() / width) malformed("an import name table does not end");
        const auto entry = read_table(static_cast<std::uint32_t>(at), width);
        const std::uint64_t value = get_u32(entry, 0) | (pe32_plus_ ? std::uint64_t{get_u32(entry, 4)} << 32 : 0);
        if (value == 0) break;
        const std::uint64_t ordinal_flag = pe32_plus_ ? std::uint64_t{1} << 63 : std::uint64_t{1} << 31;
        if (value & ordinal_flag) {
            // The empty name is what marks an import by ordinal for ExportTable::find. Only the
            // low 16 bits count: 0x8000000000000010 in a PE32+ image is ordinal 16.
            functions->push_back({"", static_cast<std::uint32_t>(value & 0xFFFF)});
        } else {
            // Masked to 31 bits, so adding 2 to step over the hint cannot overflow.
            const auto name_rva = static_cast<std::uint32_t>(value & 0x7FFFFFFF);
            take_table_bytes(2);  // the hint
            functions->push_back({read_name_at(name_rva + 2), 0});
        }
    }
    known = std::move(functions);
    return known;
}

void PeImage::read_import_directory(std::vector<ImportedDll>& dlls) {
    if (import_directory_.rva == 0 || import_directory_.size == 0) return;
    for (std::uint64_t at = import_directory_.rva;; at += import_descriptor_size) {
        // Counting all of dlls is right only because imported_dlls passes it in empty.
        if (at > 0xFFFFFFFF || dlls.size() > file_.size() / import_descriptor_size) {
            malformed("the import table does not end");
        }
        const auto descriptor = read_table(static_cast<std::uint32_t>(at), import_descriptor_size);
        const std::uint32_t name = get_u32(descriptor, 12);
        // A descriptor without a DLL name ends the table too, even if its other fields are set.
        if (all_zero(descriptor) || name == 0) return;
        // The name table; images whose linker left it out have only the address table.
        const std::uint32_t names = get_u32(descriptor, 0) ? get_u32(descriptor, 0) : get_u32(descriptor, 16);
        dlls.push_back({read_name_at(name), false, read_thunks(names)});
    }
}

// Old linkers wrote virtual addresses instead of RVAs in this table.
void PeImage::read_delay_import_directory(std::vector<ImportedDll>& dlls) {
    if (delay_import_directory_.rva == 0 || delay_import_directory_.size == 0) return;
    // The DLLs of the import table are already in the list and must not count towards this table's
    // limit.
    const std::size_t first = dlls.size();
    for (std::uint64_t at = delay_import_directory_.rva;; at += delay_descriptor_size) {
        if (at > 0xFFFFFFFF || dlls.size() - first > file_.size() / delay_descriptor_size) {
            malformed("the delay-load table does not end");
        }
        const auto descriptor = read_table(static_cast<std::uint32_t>(at), delay_descriptor_size);
        if (all_zero(descriptor) || get_u32(descriptor, 4) == 0) return;
        const bool rva_based = (get_u32(descriptor, 0) & delay_attribute_rva_based) != 0;
        // Gives a descriptor field as an RVA, whichever form the table uses. With image base
        // 0x400000, the address 0x401050 becomes 0x1050. The fields are 32 bits wide, so with an
        // image base above 4 GiB every address-based entry is refused.
        const auto rva = [&](std::size_t field) {
            const std::uint64_t value = get_u32(descriptor, field);
            if (rva_based) return static_cast<std::uint32_t>(value);
            if (value < image_base_ || value - image_base_ > 0xFFFFFFFF) {
                malformed("a delay-load entry points outside the image");
            }
            return static_cast<std::uint32_t>(value - image_base_);
        };
        dlls.push_back({read_name_at(rva(4)), true, read_thunks(rva(16))});
    }
}

ExportTable PeImage::export_table() {
    ExportTable table;
    if (export_directory_.rva == 0 || export_directory_.size == 0) return table;
    start_reading_tables("export tables");
    const auto directory = read_table(export_directory_.rva, 40);
    table.ordinal_base = get_u32(directory, 16);
    const std::uint32_t function_count = get_u32(directory, 20);
    const std::uint32_t name_count = get_u32(directory, 24);
    // Checked before anything is read or resized, so that a false count cannot ask for huge
    // buffers. A 1000-byte file may claim at most 250 of either.
    if (function_count > file_.size() / 4 || name_count > file_.size() / 4) {
        malformed("the export table claims " + std::to_string(std::max(function_count, name_count)) +
                  " entries, more than the file can hold");
    }
    if (function_count > 0) {
        const auto addresses = read_table(get_u32(directory, 28), function_count * 4);
        table.functions.resize(function_count);
        // Added in 64 bits, so a directory near the top of the RVA range does not wrap.
        const std::uint64_t directory_end = std::uint64_t{export_directory_.rva} + export_directory_.size;
        for (std::uint32_t i = 0; i < function_count; ++i) {
            const std::uint32_t address = get_u32(addresses, i * 4);
            // A hole keeps its slot, since index + ordinal_base must remain the ordinal of later
            // functions.
            table.functions[i].present = address != 0;
            // An address inside the export directory is a forwarder's text.
            if (address >= export_directory_.rva && address < directory_end) {
                table.functions[i].forwarder = read_name_at(address);
            }
        }
    }
    if (name_count > 0) {
        const auto pointers = read_table(get_u32(directory, 32), name_count * 4);
        // Runs parallel to the name pointers; its 16-bit values are indexes into functions,
        // without ordinal_base.
        const auto ordinals = read_table(get_u32(directory, 36), name_count * 2);
        table.names.reserve(name_count);
        for (std::uint32_t i = 0; i < name_count; ++i) {
            const std::uint32_t index = get_u16(ordinals, i * 2);
            if (index >= function_count) malformed("an exported name points past the export address table");
            // If a name is listed twice, emplace keeps the first index.
            table.names.emplace(read_name_at(get_u32(pointers, i * 4)), index);
        }
    }
    return table;
}

}  // namespace zorvex
