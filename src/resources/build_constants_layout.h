// The build constants' fixed place in a launcher image: a section of its own
// that zorvex-pack finds by name and marker and fills for each application.
#pragma once

#include <cstddef>
#include <cstdint>

namespace build_constants_layout {

inline constexpr char section_name[] = ".zorvex";
inline constexpr char marker[24] = "Zorvex build constants";
// Raised whenever the block below changes, so that a packer refuses an image
// whose block it would fill in the wrong places.
inline constexpr std::uint32_t version = 2;

// Text capacities in UTF-16 code units, terminator included: a product name
// of 64 characters outside the Basic Multilingual Plane takes 129, the
// longest version text 41, the longest spec the packer writes 49.
inline constexpr std::size_t product_capacity = 256;
inline constexpr std::size_t version_capacity = 64;
inline constexpr std::size_t spec_capacity = 512;

// `Unit` is a 16-bit character: wchar_t in the launcher, char16_t in the packer.
template <class Unit>
struct block {
    char marker[sizeof(build_constants_layout::marker)];
    std::uint32_t layout_version;
    std::uint32_t size;  // of this block
    bool extract_once;
    bool parent_starts_program;
    Unit product_text[product_capacity];
    Unit version_text[version_capacity];
    Unit target_spec[spec_capacity];
    // Settings added later go here, at the end, each raising the version.
    bool progress_window;  // version 2
};

static_assert(sizeof(bool) == 1 && sizeof(char16_t) == 2, "the block's layout is the same in launcher and packer");

}  // namespace build_constants_layout
