// Writing attached data: signature, the entry stream compressed into zstd
// frames with file contents streamed in chunks, and the optional trailer.
#pragma once

#include <cstdint>
#include <functional>

#include "base/byte_sink.h"
#include "input/pack_input.h"
#include "data/zstd_compressor.h"

namespace zorvex {

struct PackOptions {
    CompressionOptions compression;
    bool trailer = false;
};

// Bytes of the entry stream compressed so far, out of its total length.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct PackSummary {
    std::uint64_t stream_bytes = 0;    // decoded entry stream, end marker included
    std::uint64_t attached_bytes = 0;  // what went into the sink
    int window_log = 0;
};

// Throws InputError when a file changed since it was collected or the result
// would reach 4 GiB, OutputError when the sink fails.
PackSummary write_attached_data(const PackInput& input, const PackOptions& options, ByteSink& out,
                                const ProgressCallback& progress = {});

}  // namespace zorvex
