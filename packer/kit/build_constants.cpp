// Filling the launcher's build-constants block field by field, little-endian,
// at the offsets the launcher's own definition of the block gives.
#include "kit/build_constants.h"

#include <cstddef>
#include <cstring>

#include "base/errors.h"
#include "base/text.h"
#include "resources/build_constants_layout.h"

namespace zorvex {
namespace {

namespace layout = build_constants_layout;
using Block = layout::block<char16_t>;

// Writes the text as UTF-16 code units without a terminating zero, so it relies on
// build_constants_block having zeroed the block beforehand. The capacity counts that zero: with a
// capacity of 4, three units fit and a fourth is refused.
void put_text(Bytes& block, std::size_t offset, std::size_t capacity, const char* what, const std::string& utf8) {
    // Text that does not convert is stored as the single character U+FFFD instead of being
    // reported as an error.
    const std::u16string text = utf8_to_utf16(utf8).value_or(u"\uFFFD");
    if (text.size() >= capacity) {
        throw InputError(std::string("the ") + what + " " + quote(utf8) + " has " + std::to_string(text.size()) +
                         " UTF-16 code units; the launcher holds at most " + std::to_string(capacity - 1));
    }
    for (std::size_t i = 0; i < text.size(); ++i) put_u16(block, offset + 2 * i, text[i]);
}

}  // namespace

std::size_t build_constants_block_size() { return sizeof(Block); }

Bytes build_constants_block(const BuildConstants& constants) {
    // The zero fill supplies the terminator and unused tail of each text, and gives any bytes
    // between fields a fixed value.
    Bytes block(sizeof(Block), 0);
    std::memcpy(block.data() + offsetof(Block, marker), layout::marker, sizeof(layout::marker));
    put_u32(block, offsetof(Block, layout_version), layout::version);
    put_u32(block, offsetof(Block, size), sizeof(Block));
    block[offsetof(Block, extract_once)] = constants.extract_once;
    block[offsetof(Block, parent_starts_program)] = constants.parent_starts_program;
    block[offsetof(Block, progress_window)] = constants.progress_window;
    put_text(block, offsetof(Block, product_text), layout::product_capacity, "product name", constants.product);
    put_text(block, offsetof(Block, version_text), layout::version_capacity, "version text", constants.version_text);
    put_text(block, offsetof(Block, target_spec), layout::spec_capacity, "spec", constants.target_spec);
    return block;
}

std::optional<std::string> build_constants_block_problem(const unsigned char* block) {
    // The marker is compared first because the numbers after it mean something only in a real
    // block.
    if (std::memcmp(block + offsetof(Block, marker), layout::marker, sizeof(layout::marker)) != 0) {
        return "its build-constants section does not begin with the block's marker";
    }
    // The copy runs from layout_version to the end of the four-byte size. Reading size at offset 4
    // requires the two fields to be neighbours in the layout.
    const Bytes numbers(block + offsetof(Block, layout_version), block + offsetof(Block, size) + 4);
    const std::uint32_t version = get_u32(numbers, 0), size = get_u32(numbers, 4);
    // Comparing the size too refuses a block whose length changed while its version number stayed
    // the same.
    if (version != layout::version || size != sizeof(Block)) {
        return "its build constants have layout " + std::to_string(version) + " (" + std::to_string(size) +
               " bytes), this zorvex-pack writes layout " + std::to_string(layout::version) + " (" +
               std::to_string(sizeof(Block)) + " bytes)";
    }
    return std::nullopt;
}

}  // namespace zorvex
