// The unpacking's progress in bytes: what every writer (the decoders, the
// extraction loop) has written, and what this start is to write.
#include "payload/payload.h"

#include <atomic>

namespace {

// Read by the progress window's thread while the writers add to it: no
// order with anything else is needed, only a count that is never torn.
std::atomic<uint64_t> written;
std::atomic<uint64_t> to_write;

}  // namespace

void count_bytes_written(uint64_t count)
{
    written.fetch_add(count, std::memory_order_relaxed);
}

uint64_t bytes_written()
{
    return written.load(std::memory_order_relaxed);
}

void set_bytes_to_write(uint64_t total)
{
    to_write.store(total, std::memory_order_relaxed);
}

uint64_t bytes_to_write()
{
    return to_write.load(std::memory_order_relaxed);
}
