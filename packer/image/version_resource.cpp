// VS_VERSIONINFO's nested blocks: each is its length, its value's length, its
// type (1 for text), its key in UTF-16, its value and its children, each of
// these starting at a multiple of 4 bytes from the resource's start.
#include "image/version_resource.h"

#include <vector>

#include "base/little_endian.h"
#include "base/text.h"

namespace zorvex {
namespace {

constexpr std::uint16_t binary_value = 0;
constexpr std::uint16_t text_value = 1;

struct Block {
    std::u16string key;
    std::uint16_t type = text_value;
    Bytes value;
    std::uint16_t value_length = 0;  // in bytes for binary values, in characters for text
    std::vector<Block> children;
};

void append_utf16(Bytes& out, std::u16string_view text) {
    for (const char16_t unit : text) append_u16(out, unit);
    append_u16(out, 0);
}

// Written at a multiple of 4 from the resource's start; its length leaves
// out the padding after its end.
void append_block(Bytes& out, const Block& block) {
    const std::size_t start = out.size();
    append_u16(out, 0);
    append_u16(out, block.value_length);
    append_u16(out, block.type);
    append_utf16(out, block.key);
    pad_to(out, 4);
    out.insert(out.end(), block.value.begin(), block.value.end());
    for (const Block& child : block.children) {
        pad_to(out, 4);
        append_block(out, child);
    }
    put_u16(out, start, static_cast<std::uint32_t>(out.size() - start));
}

// A block that only holds others.
Block group(std::u16string key, std::vector<Block> children) {
    Block block;
    block.key = std::move(key);
    block.children = std::move(children);
    return block;
}

Block binary(std::u16string key, Bytes value, std::vector<Block> children = {}) {
    Block block = group(std::move(key), std::move(children));
    block.type = binary_value;
    block.value_length = static_cast<std::uint16_t>(value.size());
    block.value = std::move(value);
    return block;
}

Block string_value(std::u16string key, std::string_view utf8) {
    Block block = group(std::move(key), {});
    const std::u16string text = utf8_to_utf16(utf8).value_or(u"\uFFFD");
    append_utf16(block.value, text);
    block.value_length = static_cast<std::uint16_t>(text.size() + 1);
    return block;
}

Bytes fixed_file_info(const AppVersion& version) {
    const std::uint32_t high = std::uint32_t{version[0]} << 16 | version[1];
    const std::uint32_t low = std::uint32_t{version[2]} << 16 | version[3];
    Bytes info;
    for (const std::uint32_t field : {0xFEEF04BDu, 0x00010000u,  // signature, structure version 1.0
                                      high, low, high, low,      // file version, product version
                                      0x3Fu, 0u,                 // flags mask, flags
                                      4u, 1u, 0u,                // VOS__WINDOWS32, VFT_APP, no subtype
                                      0u, 0u}) {                 // no file date
        append_u32(info, field);
    }
    return info;
}

}  // namespace

std::string version_resource(const ApplicationIdentity& identity) {
    const std::string version = full_version(identity.version);
    Block table = group(u"000004b0", {string_value(u"ProductName", identity.product),
                                       string_value(u"ProductVersion", version), string_value(u"FileVersion", version),
                                       string_value(u"OriginalFilename", internal_name(identity) + ".exe"),
                                       string_value(u"InternalName", internal_name(identity)),
                                       string_value(u"FileDescription", file_description(identity))});
    if (identity.company) table.children.push_back(string_value(u"CompanyName", *identity.company));
    if (identity.copyright) table.children.push_back(string_value(u"LegalCopyright", *identity.copyright));

    Bytes translation;
    append_u16(translation, 0x0000);  // language neutral
    append_u16(translation, 0x04B0);  // code page 1200, UTF-16
    const Block root = binary(u"VS_VERSION_INFO", fixed_file_info(identity.version),
                              {group(u"StringFileInfo", {table}),
                               group(u"VarFileInfo", {binary(u"Translation", translation)})});
    Bytes out;
    append_block(out, root);
    return std::string(out.begin(), out.end());
}

}  // namespace zorvex
