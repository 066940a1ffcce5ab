// A fixed-seed campaign of damaged packages, built from small valid ones in
// several shapes, and of validly compressed streams with hostile names and
// sizes. Whatever the damage, a run ends with status 0 only when the frames up
// to the one that ends the entry stream decode to a well-formed stream, and
// otherwise with status 2 and a documented message: never a hang, an abort or
// an exception status of the launcher's own, never a file outside its
// directory, and nothing left in TEMP.
#include "harness.h"
#include "payload/entry_table_format.h"
#include "unpacked_payload.h"

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: a frame's window
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>

using namespace harness;
using payload_test::random_bytes;

namespace {

// ---- The small valid packages that are damaged ----

enum class shape {
    one_frame,
    one_frame_checksum,
    frames_skippable_trailer,
    large_window,
    many_frames,
    entry_table,
    entry_table_small_windows
};
constexpr shape every_shape[] = {shape::one_frame,   shape::one_frame_checksum, shape::frames_skippable_trailer,
                                 shape::large_window, shape::many_frames,       shape::entry_table,
                                 shape::entry_table_small_windows};

const char16_t* const valid_names[] = {u"app.dll", u"docs\\readme.txt", u"data\\blob.bin",
                                       u"empty.txt", u"data\\deeper\\notes.txt"};

std::vector<entry> valid_entries()
{
    bytes contents[] = {program_library(), text_bytes("a small application"), random_bytes(40000, 11),
                        {}, text_bytes("notes, notes, notes")};
    std::vector<entry> entries;
    for (size_t i = 0; i < std::size(valid_names); ++i)
        entries.push_back({std::wstring(valid_names[i], valid_names[i] + std::char_traits<char16_t>::length(valid_names[i])),
                           contents[i]});
    return entries;
}

bytes package_in(shape s, const bytes& stream)
{
    switch (s) {
    case shape::one_frame:
        return attached_data(compress(stream));
    case shape::one_frame_checksum:
        return attached_data(compress(stream, {.checksum = true}));
    case shape::frames_skippable_trailer: {
        std::vector<size_t> starts = {stream.size() / 3 + 1, stream.size() / 2 + 3, stream.size() - 1};
        return attached_data(compress(stream, {.checksum = true, .frame_starts = starts,
                                               .skippable_frames = true}),
                             /*trailer=*/true);
    }
    case shape::large_window:
        return attached_data(compress(stream, {.level = 1, .window_log = 27}));
    case shape::many_frames: {
        // More frames than the parent has worker slots, so slots are reused.
        std::vector<size_t> starts;
        for (size_t at = 8191; at < stream.size(); at += 8191)
            starts.push_back(at);
        return attached_data(compress(stream, {.checksum = true, .frame_starts = starts}));
    }
    case shape::entry_table: {
        // As zorvex-pack writes it: the table first, then frames it lists.
        std::vector<size_t> starts;
        for (size_t at = 30011; at < stream.size(); at += 30011)
            starts.push_back(at);
        return attached_data(compress(stream, {.checksum = true, .frame_starts = starts, .entry_table = true}),
                             /*trailer=*/true);
    }
    case shape::entry_table_small_windows: {
        // Frames larger than their window, as the packer's large frames are,
        // so that each header holds its window.
        std::vector<size_t> starts;
        for (size_t at = 30011; at < stream.size(); at += 30011)
            starts.push_back(at);
        return attached_data(
            compress(stream, {.checksum = true, .window_log = 12, .frame_starts = starts, .entry_table = true}));
    }
    }
    return {};
}

// ---- What the launcher may make of a resource ----

struct verdict {
    bool well_formed = false;     // status 0 is allowed
    bool library_intact = false;  // the first entry is the test program library, unchanged
    bool benign_names = false;    // every name is one of the valid packages'
};

// A name of the valid packages: whatever else damage makes of a name, the
// launcher may refuse it.
bool benign(const std::u16string& name)
{
    return std::find(std::begin(valid_names), std::end(valid_names), name) != std::end(valid_names);
}

// Parses the decoded entry stream so far. Returns the offset just after the
// end marker, 0 while more bytes are needed, or SIZE_MAX for a name that the
// launcher's 1024-unit buffer cannot take.
size_t parse_entries(const bytes& stream, verdict& v, const bytes& library)
{
    size_t at = 0;
    bool first = true;
    v.benign_names = true;
    for (;;) {
        std::u16string name;
        for (;;) {
            if (at + 2 > stream.size())
                return 0;
            char16_t unit = static_cast<char16_t>(stream[at] | stream[at + 1] << 8);
            at += 2;
            if (unit == 0)
                break;
            name += unit;
            if (name.size() >= 1024)
                return SIZE_MAX;
        }
        if (name.empty())
            return at;
        v.benign_names = v.benign_names && benign(name);
        if (at + 8 > stream.size())
            return 0;
        uint64_t size = 0;
        for (int i = 7; i >= 0; --i)
            size = size << 8 | stream[at + i];
        at += 8;
        if (size > stream.size() - at)
            return 0;
        if (first)
            v.library_intact = name == u"app.dll" && size == library.size()
                               && std::equal(library.begin(), library.end(), stream.begin() + at);
        first = false;
        at += size;
    }
}

uint32_t read32(const bytes& data, size_t at)
{
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

bool opens_with_entry_table(const bytes& resource)
{
    return resource.size() >= 15 && read32(resource, 3) == entry_table_format::frame_magic
           && std::equal(std::begin(entry_table_format::tag), std::end(entry_table_format::tag),
                         resource.begin() + 11);
}

// What one frame decodes to on its own, with at most the given window;
// nullopt unless it is exactly one frame that decodes cleanly.
std::optional<uint64_t> decoded_size_of(const uint8_t* frame, size_t length, uint32_t window_log)
{
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, static_cast<int>(window_log));
    ZSTD_inBuffer input = {frame, length, 0};
    bytes window(1 << 17);
    uint64_t decoded = 0;
    size_t hint = 1;
    for (bool filled = true; hint != 0 && (input.pos < input.size || filled);) {
        ZSTD_outBuffer output = {window.data(), window.size(), 0};
        hint = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(hint))
            break;
        decoded += output.pos;
        filled = output.pos == output.size;
    }
    ZSTD_freeDCtx(context);
    if (ZSTD_isError(hint) || hint != 0 || input.pos != input.size)
        return std::nullopt;
    return decoded;
}

// A frame may ask for a window within the table's and no larger than its
// content needs: the smallest power of two that holds it, 1 KiB at least.
bool window_fits(const uint8_t* frame, size_t length, uint32_t table_window_log, uint64_t decoded)
{
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, frame, length) != 0)
        return false;
    uint64_t needed = 1024;
    while (needed < decoded)
        needed *= 2;
    return header.windowSize <= needed && header.windowSize <= uint64_t{1} << table_window_log;
}

// The table holds exactly what the frames after it and the well-formed
// `stream` they decode to say, in the one way it can be written; no frame
// asks for more window than the table and its content allow.
bool table_agrees(const bytes& resource, const bytes& stream)
{
    uint64_t table_end = 3 + 8 + uint64_t{read32(resource, 7)};
    if (table_end > resource.size() || table_end < 11 + 24)
        return false;
    entry_table table = {read32(resource, 11 + 12), stream.size(), {}, records_of(stream)};
    if (table.window_log < entry_table_format::min_window_log || table.window_log > entry_table_format::max_window_log)
        return false;
    uint64_t decoded_total = 0;
    for (size_t at = table_end, i = 0; i < read32(resource, 11 + 4); ++i) {
        size_t length = ZSTD_findFrameCompressedSize(resource.data() + at, resource.size() - at);
        if (ZSTD_isError(length))
            return false;
        std::optional<uint64_t> decoded = decoded_size_of(resource.data() + at, length, table.window_log);
        if (!decoded || !window_fits(resource.data() + at, length, table.window_log, *decoded))
            return false;
        table.frames.push_back({length, *decoded});
        decoded_total += *decoded;
        at += length;
    }
    return decoded_total == stream.size()
           && encode_entry_table(table) == bytes(resource.begin() + 3, resource.begin() + table_end);
}

// Decodes frame after frame, as the launcher does, until the frame in which
// the entry stream ends; that frame must decode to its end, with nothing after
// the end marker. Data that opens with an entry table is well-formed only
// when the table agrees with it.
verdict judge(const bytes& resource, const bytes& library)
{
    verdict v;
    if (resource.size() < 3 || resource[0] != 'W' || resource[1] != 'Q' || resource[2] != 'J')
        return v;
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_inBuffer input = {resource.data() + 3, resource.size() - 3, 0};
    bytes stream;
    bytes window(1 << 17);
    size_t hint = 1;
    constexpr size_t decoded_limit = 64 << 20;
    while (stream.size() < decoded_limit) {
        if (input.pos == input.size && hint != 0)
            break;  // cut short
        ZSTD_outBuffer output = {window.data(), window.size(), 0};
        hint = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(hint))
            break;
        stream.insert(stream.end(), window.begin(), window.begin() + output.pos);
        if (hint != 0)
            continue;
        size_t end = parse_entries(stream, v, library);  // a frame has ended
        if (end == SIZE_MAX)
            break;
        if (end != 0) {
            v.well_formed = end == stream.size() && (!opens_with_entry_table(resource) || table_agrees(resource, stream));
            break;
        }
        if (input.pos == input.size)
            break;
    }
    ZSTD_freeDCtx(context);
    return v;
}

// ---- The runs and what they may end with ----

const char* const plain_messages[] = {
    "Error, couldn't find attached data header.\r\n", "Error, couldn't decode attached data.\r\n",
    "Error, couldn't allocate memory.\r\n", "Error, DLL entry point not found.\r\n"};
const char* const system_message_starts[] = {
    "Error, failed to open '", "Error, couldn't unpack file to target path.", "Error, load DLL.",
    "Error, couldn't launch child"};

// The documented message a failed run printed, or empty when it printed none.
std::string documented_message(const run_result& r)
{
    for (const char* message : plain_messages)
        if (r.out == message && r.err.empty())
            return std::string(message, strlen(message) - 2);
    for (const char* start : system_message_starts)
        if (r.out.empty() && r.err.rfind(start, 0) == 0)
            return start;
    return {};
}

const wchar_t* const escape_marker = L"zorvex_escape";

// Every place an escaping name of the campaign could reach.
std::vector<std::wstring> escape_places(const std::wstring& exe_directory, const run_result& r)
{
    std::wstring run_directory = r.temp.substr(0, r.temp.rfind(L'\\'));
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    std::vector<std::wstring> places;
    for (const std::wstring& directory : {r.temp, run_directory, exe_directory, std::wstring(L"C:"),
                                          std::wstring(current)}) {
        places.push_back(directory + L"\\" + escape_marker);
        places.push_back(directory + L"\\" + escape_marker + L".txt");
    }
    return places;
}

struct tally {
    int runs = 0;
    int succeeded = 0;
    std::map<std::string, int> messages;
};

std::map<std::string, tally>& tallies()
{
    static std::map<std::string, tally> all;
    return all;
}

void run_damaged(const std::string& kind, const bytes& resource, const std::string& what)
{
    static const bytes library = program_library();
    verdict v = judge(resource, library);
    SCOPED_TRACE(kind + ": " + what);
    std::wstring directory = scratch_directory();
    std::wstring exe = packaged_launcher(directory, resource);
    run_result r = run(exe, {.arguments = {L"--exit", L"0"}, .timeout_ms = 60000});

    tally& t = tallies()[kind];
    ++t.runs;
    if (r.exit_code == 0) {
        ++t.succeeded;
        EXPECT_TRUE(v.well_formed) << "status 0 for data that is not a well-formed stream";
    } else {
        std::string message = documented_message(r);
        ++t.messages[message.empty() ? "status " + std::to_string(r.exit_code) : message];
        // A damaged program library that loads may crash on its own; the
        // launcher never does.
        bool damaged_library_ran = v.well_formed && !v.library_intact;
        if (!damaged_library_ran || r.exit_code == 2u) {
            EXPECT_EQ(r.exit_code, 2u) << r.out << r.err;
            EXPECT_FALSE(message.empty()) << "out: " << r.out << "\nerr: " << r.err;
        }
    }
    if (v.well_formed && v.library_intact && v.benign_names)
        EXPECT_EQ(r.exit_code, 0u) << "well-formed data failed: " << r.out << r.err;
    for (const std::wstring& place : escape_places(directory, r))
        EXPECT_EQ(GetFileAttributesW(place.c_str()), INVALID_FILE_ATTRIBUTES) << narrow(place);
    // A failed run deletes what it unpacked before it ends.
    for (const std::wstring& left : r.left_behind)
        ADD_FAILURE() << "left behind: " << narrow(left);
}

// One row of the outcome table: kind, runs, status 0, then each message.
void print_tally(const std::string& kind)
{
    const tally& t = tallies()[kind];
    printf("| %s | %d | %d |", kind.c_str(), t.runs, t.succeeded);
    for (const auto& [message, count] : t.messages)
        printf(" %s: %d;", message.c_str(), count);
    printf("\n");
}

// ---- Damage to the bytes of a valid package ----

using generator = std::mt19937;

size_t pick(generator& g, size_t below)
{
    return std::uniform_int_distribution<size_t>(0, below - 1)(g);
}

// A range [start, start + length) after the signature.
std::pair<size_t, size_t> some_range(const bytes& data, generator& g)
{
    size_t start = 3 + pick(g, data.size() - 3);
    size_t length = 1 + pick(g, std::min<size_t>(64, data.size() - start));
    return {start, length};
}

struct frame_map {
    std::vector<std::pair<size_t, size_t>> frame_headers;  // offset and length, magic excluded
    std::vector<size_t> window_bytes;  // of the frames that are not single-segment
    std::vector<size_t> block_headers;
    std::vector<size_t> skippable_lengths;
    size_t trailer = 0;  // where the bytes after the last frame begin
    // The entry table's fields, where the data opens with one: its counts and
    // window log (4 bytes each), its 8-byte numbers (stream length, frame
    // sizes, record offsets and sizes), and the code units of its names.
    std::vector<size_t> table_counts;
    std::vector<size_t> table_numbers;
    std::vector<size_t> table_name_units;
};

void map_entry_table(const bytes& data, frame_map& map)
{
    size_t at = 11, end = 11 + read32(data, 7);
    map.table_counts = {at + 4, at + 8, at + 12};
    map.table_numbers = {at + 16};
    size_t frames = read32(data, at + 4), records = read32(data, at + 8);
    at += 24;
    for (size_t i = 0; i < frames; ++i, at += 16)
        map.table_numbers.insert(map.table_numbers.end(), {at, at + 8});
    for (size_t i = 0; i < records && at < end; ++i) {
        map.table_numbers.push_back(at);
        for (at += 8; data[at] | data[at + 1]; at += 2)
            map.table_name_units.push_back(at);
        map.table_numbers.push_back(at + 2);
        at += 10;
    }
}

// The frames of an undamaged package, walked by their headers.
frame_map map_frames(const bytes& data)
{
    frame_map map;
    if (opens_with_entry_table(data))
        map_entry_table(data, map);
    size_t at = 3;
    while (at + 4 <= data.size()) {
        uint32_t magic = read32(data, at);
        if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
            map.skippable_lengths.push_back(at + 4);
            at += 8 + read32(data, at + 4);
            continue;
        }
        if (magic != 0xFD2FB528u)
            break;
        uint8_t descriptor = data[at + 4];
        bool single_segment = descriptor >> 5 & 1;
        const size_t dictionary_sizes[] = {0, 1, 2, 4};
        const size_t content_sizes[] = {single_segment ? 1u : 0u, 2, 4, 8};
        size_t header = 1 + (single_segment ? 0 : 1) + dictionary_sizes[descriptor & 3]
                        + content_sizes[descriptor >> 6];
        map.frame_headers.push_back({at + 4, header});
        if (!single_segment)
            map.window_bytes.push_back(at + 5);
        at += 4 + header;
        for (bool last = false; !last;) {
            uint32_t block = data[at] | data[at + 1] << 8 | data[at + 2] << 16;
            map.block_headers.push_back(at);
            last = block & 1;
            size_t size = block >> 3;
            at += 3 + ((block >> 1 & 3) == 1 ? 1 : size);
        }
        if (descriptor & 4)
            at += 4;
    }
    map.trailer = at;
    return map;
}

struct damage {
    const char* label;
    int runs_per_shape;
    // Damages `data` (a valid package whose frames `map` describes); returns what
    // it did, or nothing where the shape has no such part.
    std::function<std::string(bytes& data, const frame_map& map, generator& g)> apply;
    friend void PrintTo(const damage& d, std::ostream* out) { *out << d.label; }
};

std::string at_text(size_t start, size_t length)
{
    return "at " + std::to_string(start) + ", " + std::to_string(length) + " bytes";
}

const damage damages[] = {
    {"bit_flips", 12,
     [](bytes& data, const frame_map&, generator& g) {
         std::string what = "bits";
         for (size_t n = 1 + pick(g, 3); n > 0; --n) {
             size_t at = 3 + pick(g, data.size() - 3);
             data[at] ^= static_cast<uint8_t>(1 << pick(g, 8));
             what += " " + std::to_string(at);
         }
         return what;
     }},
    {"overwritten_range", 8,
     [](bytes& data, const frame_map&, generator& g) {
         auto [start, length] = some_range(data, g);
         for (size_t i = 0; i < length; ++i)
             data[start + i] = static_cast<uint8_t>(g());
         return at_text(start, length);
     }},
    {"zeroed_range", 8,
     [](bytes& data, const frame_map&, generator& g) {
         auto [start, length] = some_range(data, g);
         std::fill_n(data.begin() + start, length, 0);
         return at_text(start, length);
     }},
    {"inserted_range", 8,
     [](bytes& data, const frame_map&, generator& g) {
         auto [start, length] = some_range(data, g);
         bytes noise(length);
         for (uint8_t& b : noise)
             b = static_cast<uint8_t>(g());
         data.insert(data.begin() + start, noise.begin(), noise.end());
         return at_text(start, length);
     }},
    {"duplicated_range", 8,
     [](bytes& data, const frame_map&, generator& g) {
         auto [start, length] = some_range(data, g);
         bytes copy(data.begin() + start, data.begin() + start + length);
         data.insert(data.begin() + start + length, copy.begin(), copy.end());
         return at_text(start, length);
     }},
    {"swapped_ranges", 8,
     [](bytes& data, const frame_map&, generator& g) {
         size_t length = 1 + pick(g, 32);
         size_t a = 3 + pick(g, data.size() - 3 - 2 * length);
         size_t b = a + length + pick(g, data.size() - a - 2 * length);
         std::swap_ranges(data.begin() + a, data.begin() + a + length, data.begin() + b);
         return at_text(a, length) + " with " + std::to_string(b);
     }},
    {"cut", 8,
     [](bytes& data, const frame_map&, generator& g) {
         data.resize(3 + pick(g, data.size() - 3));
         return "to " + std::to_string(data.size()) + " bytes";
     }},
    {"frame_header_field", 6,
     [](bytes& data, const frame_map& map, generator& g) {
         auto [start, length] = map.frame_headers[pick(g, map.frame_headers.size())];
         size_t at = start + pick(g, length);
         data[at] = static_cast<uint8_t>(g());
         return "byte " + std::to_string(at);
     }},
    // A frame's window: within what its content needs, above it, above the
    // table's, above the launcher's limit.
    {"frame_window", 12,
     [](bytes& data, const frame_map& map, generator& g) {
         if (map.window_bytes.empty())
             return std::string();
         size_t at = map.window_bytes[pick(g, map.window_bytes.size())];
         data[at] = static_cast<uint8_t>(pick(g, 20) << 3 | pick(g, 8));
         return "window byte " + std::to_string(at) + " = " + std::to_string(data[at]);
     }},
    {"block_header_field", 6,
     [](bytes& data, const frame_map& map, generator& g) {
         size_t at = map.block_headers[pick(g, map.block_headers.size())] + pick(g, 3);
         data[at] ^= static_cast<uint8_t>(1 + pick(g, 255));
         return "byte " + std::to_string(at);
     }},
    {"skippable_frame_length", 6,
     [](bytes& data, const frame_map& map, generator& g) {
         if (map.skippable_lengths.empty())
             return std::string();
         size_t at = map.skippable_lengths[pick(g, map.skippable_lengths.size())];
         const uint32_t lengths[] = {0, 1, 3, 5, 1000, 0x7FFFFFFF, 0xFFFFFFFF};
         uint32_t length = lengths[pick(g, std::size(lengths))];
         for (int i = 0; i < 4; ++i)
             data[at + i] = static_cast<uint8_t>(length >> (8 * i));
         return "length " + std::to_string(length);
     }},
    // A table that lies about the data: a count, a size or offset, or a
    // name changed, or any byte of it.
    {"entry_table", 16,
     [](bytes& data, const frame_map& map, generator& g) {
         if (map.table_numbers.empty())
             return std::string();
         const int64_t deltas[] = {-1000, -7, -2, -1, 1, 2, 7, 1000, int64_t{1} << 40};
         size_t at = 0;
         switch (pick(g, 4)) {
         case 0: {
             at = map.table_numbers[pick(g, map.table_numbers.size())];
             uint64_t value = 0;
             for (int i = 7; i >= 0; --i)
                 value = value << 8 | data[at + i];
             value += deltas[pick(g, std::size(deltas))];
             for (int i = 0; i < 8; ++i)
                 data[at + i] = static_cast<uint8_t>(value >> (8 * i));
             return "number at " + std::to_string(at);
         }
         case 1:
             at = map.table_counts[pick(g, map.table_counts.size())];
             data[at] += pick(g, 2) ? 1 : 0xFF;
             return "count at " + std::to_string(at);
         case 2:
             at = map.table_name_units[pick(g, map.table_name_units.size())];
             data[at] ^= static_cast<uint8_t>(1 + pick(g, 255));
             return "name unit at " + std::to_string(at);
         default:
             at = 11 + pick(g, read32(data, 7));
             data[at] = static_cast<uint8_t>(g());
             return "byte " + std::to_string(at);
         }
     }},
    {"trailer", 2,
     [](bytes& data, const frame_map& map, generator& g) {
         if (map.trailer >= data.size())
             return std::string();
         for (size_t at = map.trailer; at < data.size(); ++at)
             data[at] = static_cast<uint8_t>(g());
         return "trailer from " + std::to_string(map.trailer);
     }},
};

class DamagedPackage : public testing::TestWithParam<damage> {};

TEST_P(DamagedPackage, NeverReportsDamageAsSuccess)
{
    const damage& d = GetParam();
    bytes stream = entry_stream(valid_entries());
    uint32_t seed = 2166136261u;  // FNV-1a of the label: a fixed seed per kind
    for (const char* c = d.label; *c; ++c)
        seed = (seed ^ static_cast<uint8_t>(*c)) * 16777619u;
    generator g(seed);
    for (shape s : every_shape) {
        bytes valid = package_in(s, stream);
        frame_map map = map_frames(valid);
        for (int i = 0; i < d.runs_per_shape; ++i) {
            bytes data = valid;
            std::string what = d.apply(data, map, g);
            if (!what.empty())
                run_damaged(d.label, data, "shape " + std::to_string(static_cast<int>(s)) + ", " + what);
        }
    }
    print_tally(d.label);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedPackage, testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Validly compressed streams with hostile content ----

bytes raw_record(const std::wstring& name, uint64_t size, const bytes& content)
{
    bytes out;
    for (wchar_t c : name)
        out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    out.insert(out.end(), {0, 0});
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

struct hostile_stream {
    const char* label;
    std::function<bytes()> make;  // the whole entry stream
    friend void PrintTo(const hostile_stream& h, std::ostream* out) { *out << h.label; }
};

// The program library, then one record named `name`, then the end marker.
std::function<bytes()> after_library(std::wstring name)
{
    return [name] {
        bytes stream = raw_record(L"app.dll", program_library().size(), program_library());
        bytes record = raw_record(name, 5, text_bytes("owned"));
        stream.insert(stream.end(), record.begin(), record.end());
        stream.insert(stream.end(), {0, 0});
        return stream;
    };
}

// The program library, then a record that claims `size` bytes but holds 5.
std::function<bytes()> with_size(uint64_t size)
{
    return [size] {
        bytes stream = raw_record(L"app.dll", program_library().size(), program_library());
        bytes record = raw_record(L"data.bin", size, text_bytes("short"));
        stream.insert(stream.end(), record.begin(), record.end());
        stream.insert(stream.end(), {0, 0});
        return stream;
    };
}

const std::wstring marker = escape_marker;

const hostile_stream hostile_streams[] = {
    {"dot_dot", after_library(L"..\\" + marker)},
    {"dot_dot_deeper", after_library(L"a\\..\\..\\" + marker + L".txt")},
    {"dot_dot_with_spaces", after_library(L".. \\" + marker)},
    {"drive_absolute", after_library(L"C:\\" + marker)},
    {"drive_relative", after_library(L"C:" + marker)},
    {"rooted", after_library(L"\\" + marker)},
    {"forward_slash_up", after_library(L"../" + marker)},
    {"unc", after_library(L"\\\\localhost\\c$\\" + marker)},
    {"device_path", after_library(L"\\\\.\\C:\\" + marker)},
    {"long_path_prefix", after_library(L"\\\\?\\C:\\" + marker)},
    {"device_name", after_library(L"sub\\NUL.txt")},
    {"console_device", after_library(L"CONOUT$")},
    {"trailing_dot", after_library(L"name.")},
    {"trailing_space", after_library(L"name ")},
    {"trailing_dot_folder", after_library(L"dir.\\" + marker + L".txt")},
    {"units_1023", after_library(std::wstring(1023, L'n'))},
    {"units_1024", after_library(std::wstring(1024, L'n'))},
    {"units_5000", after_library(std::wstring(5000, L'n'))},
    {"unpaired_surrogate", after_library(L"a\xD800z")},
    {"size_past_the_end", with_size(1000)},
    {"size_2_to_63", with_size(uint64_t{1} << 63)},
    {"size_2_to_64_minus_1", with_size(~uint64_t{0})},
    {"garbage_first_entry", [] {
         bytes stream = raw_record(L"app.dll", 70000, random_bytes(70000, 12));
         stream.insert(stream.end(), {0, 0});
         return stream;
     }},
    {"empty_first_name", [] { return bytes{0, 0}; }},
};

class HostileStream : public testing::TestWithParam<hostile_stream> {};

TEST_P(HostileStream, IsRefusedOrStaysInside)
{
    bytes stream = GetParam().make();
    std::string kind = std::string("hostile ") + GetParam().label;
    for (bool checksum : {false, true})
        run_damaged(kind, attached_data(compress(stream, {.checksum = checksum})),
                    checksum ? "with checksum" : "without checksum");
    print_tally(kind);
}

INSTANTIATE_TEST_SUITE_P(Damage, HostileStream, testing::ValuesIn(hostile_streams),
                         [](const auto& info) { return std::string(info.param.label); });

// The judge itself: the valid packages of every shape are well-formed, and
// each kind of fault it must see is seen.
TEST(DamageJudge, TellsValidFromDamaged)
{
    const bytes library = program_library();
    bytes stream = entry_stream(valid_entries());
    for (shape s : every_shape) {
        bytes valid = package_in(s, stream);
        verdict v = judge(valid, library);
        EXPECT_TRUE(v.well_formed && v.library_intact && v.benign_names) << static_cast<int>(s);
        bytes cut = valid;
        cut.resize(map_frames(valid).frame_headers.back().first + 1);  // inside the last data frame
        EXPECT_FALSE(judge(cut, library).well_formed) << static_cast<int>(s);
    }
    bytes early_end = stream;
    size_t second = 2 * 7 + 2 + 8 + library.size();
    early_end[second] = early_end[second + 1] = 0;
    EXPECT_FALSE(judge(attached_data(compress(early_end)), library).well_formed);
    bytes extra = stream;
    extra.push_back(1);
    EXPECT_FALSE(judge(attached_data(compress(extra)), library).well_formed);
    // A table that lies about well-formed frames.
    std::vector<size_t> starts = {stream.size() / 2};
    auto lying = [&](void (*edit)(entry_table&)) {
        return attached_data(compress(stream, {.frame_starts = starts, .entry_table = true, .edit_table = edit}));
    };
    EXPECT_TRUE(judge(lying([](entry_table&) {}), library).well_formed);
    EXPECT_FALSE(judge(lying([](entry_table& t) { t.records[1].name[0] ^= 1; }), library).well_formed);
    EXPECT_FALSE(judge(lying([](entry_table& t) { t.frames[0].compressed_size += 1; }), library).well_formed);
    EXPECT_FALSE(judge(lying([](entry_table& t) { t.window_log = 10; }), library).well_formed);
    // A frame of 30,011 bytes may ask for 2^15, not 2^16.
    bytes windows = package_in(shape::entry_table_small_windows, stream);
    size_t window_byte = map_frames(windows).window_bytes.front();
    windows[window_byte] = 5 << 3;
    EXPECT_TRUE(judge(windows, library).well_formed);
    windows[window_byte] = 6 << 3;
    EXPECT_FALSE(judge(windows, library).well_formed);
}

}  // namespace
