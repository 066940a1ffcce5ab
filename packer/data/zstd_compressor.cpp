// libzstd streaming compression into a ByteSink: level, workers, checksum,
// and a window clamped to what the launcher decodes.
#include "data/zstd_compressor.h"

// Frame header parsing and level parameters are in zstd's stable-in-practice
// "static linking only" section; the shared library exports them too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "data/attached_format.h"
#include "base/errors.h"

namespace zorvex {
namespace {

std::size_t checked(std::size_t result, const char* what) {
    if (ZSTD_isError(result)) throw InternalError(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
    return result;
}

// One worker per hardware thread unless told otherwise, within what this
// libzstd supports (0 when it was built without threads). With one worker
// or more, zstd's output does not depend on how many there are.
int worker_count(unsigned requested) {
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    if (ZSTD_isError(bounds.error) || bounds.upperBound == 0) return 0;
    const unsigned wanted = requested ? requested : std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min<unsigned>(wanted, static_cast<unsigned>(bounds.upperBound)));
}

}  // namespace

// zstd's negative "fast" levels trade too much size for this use; 1 is quick enough.
int min_compression_level() { return 1; }
int max_compression_level() { return ZSTD_maxCLevel(); }

// The window the level would pick for this input size, capped at the
// launcher's limit; long-distance matching gets the whole allowed window.
int frame_window_log(const CompressionOptions& options, std::uint64_t content_size) {
    const int level_window = static_cast<int>(ZSTD_getCParams(options.level, content_size, 0).windowLog);
    if (options.window_log) return options.window_log;
    if (options.long_distance) return max_window_log;
    return std::min(level_window, options.frame_size ? framed_window_log : max_window_log);
}

namespace {

void configure(ZSTD_CCtx* context, const CompressionOptions& options, std::uint64_t content_size, int workers) {
    checked(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level), "level");
    checked(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, frame_window_log(options, content_size)), "window log");
    checked(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, options.long_distance ? 1 : 0),
            "long-distance matching");
    checked(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0), "checksum");
    checked(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1), "content size");
    checked(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, workers), "workers");
    checked(ZSTD_CCtx_setPledgedSrcSize(context, content_size), "content size");
}

}  // namespace

std::vector<unsigned char> compress_frame(const CompressionOptions& options, const unsigned char* data,
                                          std::size_t size) {
    std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!context) throw InternalError("zstd: cannot create a compression context");
    configure(context.get(), options, size, 0);
    std::vector<unsigned char> frame(ZSTD_compressBound(size));
    frame.resize(checked(ZSTD_compress2(context.get(), frame.data(), frame.size(), data, size), "compress"));
    return frame;
}

ZstdCompressor::ZstdCompressor(const CompressionOptions& options, std::uint64_t content_size, ByteSink& out,
                               ProgressHook progress)
    : context_(ZSTD_createCCtx()), out_(out), progress_(std::move(progress)), buffer_(ZSTD_CStreamOutSize()) {
    if (!context_) throw InternalError("zstd: cannot create a compression context");
    window_log_ = frame_window_log(options, content_size);
    configure(context_, options, content_size, worker_count(options.threads));
}

ZstdCompressor::~ZstdCompressor() { ZSTD_freeCCtx(context_); }

void ZstdCompressor::write(const unsigned char* data, std::size_t size) { compress(data, size, ZSTD_e_continue); }

void ZstdCompressor::finish() { compress(nullptr, 0, ZSTD_e_end); }

void ZstdCompressor::compress(const unsigned char* data, std::size_t size, int end_directive) {
    const auto directive = static_cast<ZSTD_EndDirective>(end_directive);
    ZSTD_inBuffer input{data, size, 0};
    for (;;) {
        ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
        const std::size_t remaining = checked(ZSTD_compressStream2(context_, &output, &input, directive), "compress");
        out_.write(buffer_.data(), output.pos);
        if (progress_) progress_(ZSTD_getFrameProgression(context_).consumed);
        const bool done = directive == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
        if (done) return;
    }
}

}  // namespace zorvex
