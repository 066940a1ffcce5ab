// Reading the parts of a Windows PE image the packer needs: header facts,
// exported names, the import and export tables, and the file region of a resource.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_reader.h"

namespace zorvex {

inline constexpr std::uint16_t machine_x86_64 = 0x8664;
inline constexpr std::uint16_t machine_i386 = 0x014C;
inline constexpr std::uint16_t characteristic_dll = 0x2000;
inline constexpr std::uint16_t resource_type_rcdata = 10;
inline constexpr std::uint16_t subsystem_windows_gui = 2;
inline constexpr std::uint16_t subsystem_windows_console = 3;

struct FileRegion {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// One function an image takes from a DLL: by name, or (name empty) by ordinal.
struct ImportedFunction {
    std::string name;
    std::uint32_t ordinal = 0;
};

// One DLL named in the import table or in the delay-load table.
struct ImportedDll {
    std::string name;  // as the image spells it
    bool delay_loaded = false;
    // Never null; one list for every descriptor that points to the same name table.
    std::shared_ptr<const std::vector<ImportedFunction>> functions;
};

// What a DLL offers: functions by ordinal (index + ordinal_base) and by name;
// a forwarded function names its true place, "DLL.name" or "DLL.#ordinal".
struct ExportTable {
    struct Function {
        bool present = false;  // an address of 0 is a hole in the ordinals
        std::string forwarder;
    };
    std::uint32_t ordinal_base = 0;
    std::vector<Function> functions;
    std::unordered_map<std::string, std::uint32_t> names;  // name -> index into functions

    // The function `wanted` names, or nothing if the table lacks it.
    const Function* find(const ImportedFunction& wanted) const;
};

class PeImage {
public:
    // Reads the headers; throws InputError naming the file if they are not
    // those of a PE image. Keeps a reference to `file`.
    explicit PeImage(FileReader& file);

    std::uint16_t machine() const { return machine_; }
    std::uint32_t time_stamp() const { return time_stamp_; }
    bool is_pe32_plus() const { return pe32_plus_; }
    bool is_dll() const { return (characteristics_ & characteristic_dll) != 0; }
    std::uint16_t subsystem() const { return subsystem_; }
    // .NET code alone, built for any CPU (a PE32 image of machine 0x14c
    // flagged IL only): Windows loads it into a process of any machine.
    bool is_any_cpu_assembly();

    // Names in the export name pointer table; empty without an export directory.
    std::vector<std::string> exported_names();

    // The import table, then the delay-load table, in the order the image
    // lists them. Throws InputError naming the file for a table that does not
    // lie within it or does not end, and for tables that overlap so much that
    // reading them takes more than twice the file's size.
    std::vector<ImportedDll> imported_dlls();

    // The export table (empty without an export directory). Throws InputError
    // naming the file as imported_dlls does.
    ExportTable export_table();

    // How long the headers say the file is: to the end of the last section's
    // data or of an appended signature, whichever is later.
    std::uint64_t described_file_size() const;

    // The data of resource type/id in its first language, or nothing if absent.
    std::optional<FileRegion> find_resource(std::uint16_t type, std::uint16_t id);

private:
    struct Section {
        std::uint32_t virtual_address, virtual_size, raw_size, raw_offset;
    };
    struct DataDirectory {
        std::uint32_t rva = 0, size = 0;
    };

    using FunctionList = std::shared_ptr<const std::vector<ImportedFunction>>;

    std::uint64_t file_offset(std::uint32_t rva, std::uint32_t length) const;
    std::vector<unsigned char> read_rva(std::uint32_t rva, std::uint32_t length);
    std::vector<unsigned char> read_cached(std::uint64_t offset, std::size_t length);
    void start_reading_tables(const char* which);
    void take_table_bytes(std::uint64_t count);
    std::vector<unsigned char> read_table(std::uint32_t rva, std::uint32_t length);
    std::string read_name_at(std::uint32_t rva);
    void read_import_directory(std::vector<ImportedDll>& dlls);
    void read_delay_import_directory(std::vector<ImportedDll>& dlls);
    FunctionList read_thunks(std::uint32_t rva);
    [[noreturn]] void malformed(const std::string& what) const;
    std::optional<std::uint32_t> find_resource_entry(std::uint32_t directory_rva, std::optional<std::uint16_t> id);

    FileReader& file_;
    std::uint16_t machine_ = 0;
    std::uint16_t characteristics_ = 0;
    std::uint16_t subsystem_ = 0;
    std::uint32_t time_stamp_ = 0;
    bool pe32_plus_ = false;
    std::uint32_t size_of_headers_ = 0;
    std::uint64_t image_base_ = 0;
    DataDirectory export_directory_;
    DataDirectory import_directory_;
    DataDirectory resource_directory_;
    DataDirectory certificate_table_;
    DataDirectory delay_import_directory_;
    DataDirectory clr_directory_;
    std::vector<Section> sections_;
    // sections_ in the order of their virtual addresses, one for each (the
    // first in the table), so that finding the section of an RVA takes a
    // binary search, not a pass over thousands of sections.
    std::vector<std::uint32_t> sections_by_address_;
    // What one reading of the tables (imported_dlls, export_table,
    // exported_names) may still take, and which tables they are.
    std::uint64_t table_bytes_left_ = 0;
    const char* tables_read_ = "";
    std::unordered_map<std::uint32_t, FunctionList> thunk_tables_;  // by RVA, during imported_dlls
    // Blocks of the file already read, so that the many small reads of the
    // import and export tables cost one read per block.
    std::unordered_map<std::uint64_t, std::vector<unsigned char>> blocks_;
};

// Readable name of a COFF machine type, for messages ("0x14c (x86)").
std::string describe_machine(std::uint16_t machine);

// Why the image is not a 64-bit x86 one ("built for machine 0x14c (32-bit
// x86)", "a PE32 image"), or nothing when it is: the launcher runs no other.
std::optional<std::string> not_x86_64(const PeImage& image);

}  // namespace zorvex
