// The extract-once build's spec and its reserved entry name.
#include "data/extract_once.h"

#include <algorithm>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace zorvex {

std::string extract_once_spec(const Sha256Digest& attached_data) {
    return "{CACHE_DIR}\\{PRODUCT}\\{VERSION}_" + hex(attached_data, build_digest_bytes);
}

Sha256Digest attached_data_digest(AtomicOutputFile& out, std::uint64_t offset, std::uint64_t size) {
    Sha256 hash;
    // The data is read in pieces of at most 1 MiB, so memory use does not grow with its size; a
    // size of 0 skips the loop and gives the digest of no bytes.
    std::vector<unsigned char> chunk(std::size_t{1} << 20);
    for (std::uint64_t done = 0; done < size;) {
        // The minimum is taken in 64 bits before narrowing. 2.5 MiB is read as 1, 1 and 0.5 MiB.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
        out.read_back(offset + done, chunk.data(), piece);
        hash.update(chunk.data(), piece);
        done += piece;
    }
    return hash.finish();
}

void refuse_manifest_name(const PackInput& input) {
    for (const PackEntry& entry : input.entries) {
        // Equal lengths let the loop below index both names with i.
        if (entry.name.size() != manifest_entry_name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < entry.name.size(); ++i) {
            char16_t unit = entry.name[i];
            // Folding A to Z on the entry's side is enough, as manifest_entry_name is lower case:
            // ".Zorvex-Manifest" is refused too.
            if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
            same = same && unit == manifest_entry_name[i];
        }
        if (same) {
            throw InputError(quote(entry.source) + ": the name " + quote(entry.name) +
                             " is kept for the list of unpacked files in an --extract-once build");
        }
    }
}

}  // namespace zorvex
