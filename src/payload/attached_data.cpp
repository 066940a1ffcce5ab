// Locating resource 27 in the running executable and checking its signature.
// The bytes are read in place from the mapped image.
#include "payload/payload.h"

attached_data_view locate_attached_data()
{
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(attached_data_resource_id),
                                   MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (resource == nullptr)
        return {nullptr, 0};
    HGLOBAL loaded = LoadResource(nullptr, resource);
    if (loaded == nullptr)
        return {nullptr, 0};
    auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
    if (bytes == nullptr)
        return {nullptr, 0};
    return {bytes, SizeofResource(nullptr, resource)};
}

void check_signature(attached_data_view data)
{
    if (data.bytes == nullptr || data.size < sizeof attached_data_signature)
        fatal_error(message_no_header);
    for (size_t i = 0; i < sizeof attached_data_signature; ++i) {
        if (data.bytes[i] != attached_data_signature[i])
            fatal_error(message_no_header);
    }
}
