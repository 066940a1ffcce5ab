// The extract-once build: the folder under the user's cache that it names for
// itself, and the one entry name it keeps for its manifest.
#pragma once

#include <string>
#include <string_view>

#include "data/sha256.h"
#include "input/pack_input.h"
#include "platform/output_file.h"

namespace zorvex {

// As the launcher spells them (src/cache/cache.h, src/resources).
inline constexpr std::u16string_view manifest_entry_name = u".zorvex-manifest";
inline constexpr std::string_view default_target_spec = "{TEMP}\\onefile_{PID}_{TIME}";
// Hex digits of the attached data's SHA-256 in the folder's name.
inline constexpr std::size_t build_digest_bytes = 8;

// The digest of the `size` bytes of attached data written at `offset` of
// `out`, read back once they are final (its entry table is filled in last).
Sha256Digest attached_data_digest(AtomicOutputFile& out, std::uint64_t offset, std::uint64_t size);

// "{CACHE_DIR}\{PRODUCT}\{VERSION}_" and the digest of the attached data:
// two builds share a folder only when they carry the same data.
std::string extract_once_spec(const Sha256Digest& attached_data);
// Throws InputError when an entry would take the manifest's place.
void refuse_manifest_name(const PackInput& input);

}  // namespace zorvex
