// The extract-once build: the folder under the user's cache that it names for
// itself, and the one entry name it keeps for its manifest.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "input/pack_input.h"

namespace zorvex {

// As the launcher spells them (src/cache/cache.h, src/resources).
inline constexpr std::u16string_view manifest_entry_name = u".zorvex-manifest";
inline constexpr std::string_view default_target_spec = "{TEMP}\\onefile_{PID}_{TIME}";
// Hex digits of the attached data's SHA-256 in the folder's name.
inline constexpr std::size_t build_digest_bytes = 8;

// "{CACHE_DIR}\{PRODUCT}\{VERSION}_" and the digest of `attached_data`: two
// builds share a folder only when they carry the same data.
std::string extract_once_spec(const std::filesystem::path& attached_data);
// Throws InputError when an entry would take the manifest's place.
void refuse_manifest_name(const PackInput& input);

}  // namespace zorvex
