// The extract-once build's spec and its reserved entry name.
#include "data/extract_once.h"

#include "base/errors.h"
#include "base/text.h"

namespace zorvex {

std::string extract_once_spec(const Sha256Digest& attached_data) {
    return "{CACHE_DIR}\\{PRODUCT}\\{VERSION}_" + hex(attached_data, build_digest_bytes);
}

void refuse_manifest_name(const PackInput& input) {
    for (const PackEntry& entry : input.entries) {
        if (entry.name.size() != manifest_entry_name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < entry.name.size(); ++i) {
            char16_t unit = entry.name[i];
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
